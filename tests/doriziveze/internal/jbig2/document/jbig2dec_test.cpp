// Builder streams decoded by jbig2dec (run as the oracle) and by ours, pixel for pixel:
// random-access files, several pages with globals, two regions in one stripe, page-sized
// regions under AND and XNOR and at an offset, a region of unknown length, and halftone grey
// values beyond the patterns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "builder.h"
#include "doriziveze/internal/jbig2/jbig2.h"

namespace doriziveze::internal::jbig2::testing {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static const fs::path dir = fs::temp_directory_path() / ("jbig2dec_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// jbig2dec's pages as padded rows, 1 = black; none when it fails.
std::vector<Bytes> oracle(const Bytes& data, const Bytes& globals, bool embedded) {
  const fs::path in = scratch() / "in.jb2", g = scratch() / "g.jb2", out = scratch() / "out.pbm";
  writeFile(in, data);
  std::string cmd = "jbig2dec -q -t pbm -o " + out.string() + (embedded ? " -e " : " ");
  if (!globals.empty()) {
    writeFile(g, globals);
    cmd += g.string() + " ";
  }
  cmd += in.string() + " >/dev/null 2>&1";
  fs::remove(out);
  if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return {};
  std::ifstream f(out, std::ios::binary);
  std::vector<Bytes> pages;
  for (;;) {
    std::string magic;
    int w = 0, h = 0;
    if (!(f >> magic >> w >> h) || magic != "P4") break;
    f.get();
    Bytes page(static_cast<std::size_t>((w + 7) / 8 * h));
    f.read(reinterpret_cast<char*>(page.data()), static_cast<std::streamsize>(page.size()));
    pages.push_back(std::move(page));
  }
  return pages;
}

Bytes ours(const Bytes& data, const Bytes& globals, std::int64_t page = 1) {
  std::shared_ptr<Globals> g;
  document::Globals dg;
  if (!globals.empty()) {
    auto r = DecodeGlobals(globals);
    if (!r.ok()) return {};
    g = *r;
    dg = g->ToDocumentGlobals();
  }
  auto d = decoder::Decode(std::make_shared<const Bytes>(data), decoder::Parameters{}, g ? &dg : nullptr);
  if (!d.ok()) return {};
  auto bm = (*d)->PageBitmap(page, "decodePage");
  if (!bm.ok()) return {};
  auto c = (*bm)->Copy();
  (*c)->SetPadBits(0);
  return (*c)->Data;
}

bool haveOracle() { return fs::exists("/usr/bin/jbig2dec"); }

constexpr int kGeneric = 38, kPageInfo = 48, kEndOfStripe = 50, kEndOfPage = 49, kEndOfFile = 51;

TEST(Jbig2dec, AgreesOnComposedPages) {
  if (!haveOracle()) GTEST_SKIP() << "jbig2dec not installed";
  const auto r = Picture({"1100110011", "0110011001", "0011001100", "1001100110"});
  const auto small = Picture({"111", "101"});
  Bytes unknown = MMRRegion(*small, 1, 1, 0);
  unknown.insert(unknown.end(), {0x00, 0x00, 0, 0, 0, 2});
  struct Case {
    const char* name;
    std::vector<Segment> segs;
  };
  const std::uint8_t override = 0x40;
  const Case cases[] = {
      {"a page-sized region under AND", {{1, kPageInfo, 1, {}, PageInfo(10, 4, override)}, {2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, 1)}}},
      {"a page-sized region under XNOR", {{1, kPageInfo, 1, {}, PageInfo(10, 4, override)}, {2, kGeneric, 1, {}, MMRRegion(*r, 0, 0, 3)}}},
      {"a page-sized region at an offset", {{1, kPageInfo, 1, {}, PageInfo(10, 4)}, {2, kGeneric, 1, {}, MMRRegion(*r, 3, 1, 0)}}},
      {"two regions in one stripe",
       {{1, kPageInfo, 1, {}, PageInfo(10, 8, override, 0x8000 | 8)},
        {2, kGeneric, 1, {}, MMRRegion(*small, 0, 1, 0)},
        {3, kGeneric, 1, {}, MMRRegion(*small, 2, 2, 2)},
        {4, kEndOfStripe, 1, {}, {0, 0, 0, 7}}}},
      {"a region of unknown length",
       {{1, kPageInfo, 1, {}, PageInfo(10, 4)}, {2, kGeneric, 1, {}, unknown, true}, {3, kEndOfPage, 1, {}, {}}}},
  };
  for (const Case& c : cases) {
    const Bytes data = Stream(c.segs);
    const auto want = oracle(data, {}, true);
    ASSERT_EQ(want.size(), 1u) << c.name;
    EXPECT_EQ(ours(data, {}), want[0]) << c.name;
  }
}

TEST(Jbig2dec, AgreesOnRandomAccessFilesAndPagesWithGlobals) {
  if (!haveOracle()) GTEST_SKIP() << "jbig2dec not installed";
  const auto a = Picture({"10101", "01010"});
  const auto b = Picture({"11100", "00111"});
  // A file of two pages, random-access: every header first, then the data parts in order.
  const std::vector<Segment> segs = {{1, kPageInfo, 1, {}, PageInfo(5, 2)}, {2, kGeneric, 1, {}, MMRRegion(*a, 0, 0, 0)},
                                     {3, kEndOfPage, 1, {}, {}},          {4, kPageInfo, 2, {}, PageInfo(5, 2)},
                                     {5, kGeneric, 2, {}, MMRRegion(*b, 0, 0, 0)}, {6, kEndOfPage, 2, {}, {}},
                                     {7, kEndOfFile, 0, {}, {}}};
  Bytes file = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0, 0, 0, 2};
  for (const auto& s : segs) {
    Segment head = s;
    head.data.clear();
    Bytes h = Write(head);
    h.resize(h.size() - 4);
    Put(h, s.data.size(), 4);
    file.insert(file.end(), h.begin(), h.end());
  }
  for (const auto& s : segs) file.insert(file.end(), s.data.begin(), s.data.end());
  const auto want = oracle(file, {}, false);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_EQ(ours(file, {}, 1), want[0]);
  EXPECT_EQ(ours(file, {}, 2), want[1]);

  // Globals searched before the page stream's own segments.
  const Bytes globals = Stream({{1, 62, 0, {}, {0, 0, 0, 0}}});
  const Bytes page = Stream({{2, kPageInfo, 1, {}, PageInfo(5, 2)}, {3, kGeneric, 1, {}, MMRRegion(*a, 0, 0, 0)}});
  const auto withGlobals = oracle(page, globals, true);
  ASSERT_EQ(withGlobals.size(), 1u);
  EXPECT_EQ(ours(page, globals), withGlobals[0]);
}

// A pattern dictionary of three 2 x 2 patterns and a 2 x 2 halftone grid whose grey values
// are 0, 1, 2 and 3: the last names no pattern.
TEST(Jbig2dec, AgreesOnGreyValuesBeyondThePatterns) {
  if (!haveOracle()) GTEST_SKIP() << "jbig2dec not installed";
  const auto collective = Picture({"101100", "010111"});
  Bytes pd = {0x01, 2, 2};
  Put(pd, 2, 4);  // GRAYMAX: three patterns
  const Bytes pdData = MMR(*collective);
  pd.insert(pd.end(), pdData.begin(), pdData.end());
  // Grey values [[0, 1], [2, 3]]: plane 1 = their high bits, plane 0 coded as bit 0 XOR bit 1.
  const auto plane1 = Picture({"00", "11"});
  const auto plane0 = Picture({"01", "01"});
  Bytes ht = HalftoneHeader(4, 4, 0x01, 2, 2, 2 * 256, 0);  // HMMR, OR, no skip
  for (const auto* pl : {&plane1, &plane0}) {
    Bytes d = MMR(**pl);
    ht.insert(ht.end(), d.begin(), d.end());
  }
  const Bytes data = Stream({{1, kPageInfo, 1, {}, PageInfo(4, 4)}, {2, 16, 1, {}, pd}, {3, 22, 1, {2}, ht}});
  const auto want = oracle(data, {}, true);
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(ours(data, {}), want[0]);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::testing
