// The PDF text road under the default limits on small files whose content inflates to hundreds
// of megabytes (operations past the page's limit, operands with no operator, a page at the
// limit, large forms on several pages, one large stream listed many times in /Contents), and
// on the fuzz seeds and crash files. Each runs in a child process under an address-space
// ceiling; the child's peak resident memory must stay under 1 GiB, a watchdog of a minute
// catches hangs, and the page after the hostile one must still give its text. Times belong to
// the text benchmarks. The ceiling needs the plain build (the sanitizers reserve far more
// address space), hence plain_only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/pdf_builder.h"
#include "doriziveze/extractor/document_text.h"

namespace {

namespace fs = std::filesystem;
using doriziveze::extractor::ExtractDocumentTextAtPath;

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kCeiling = 1024 * kMiB;

// Raw deflate of `data`, ended by a full flush: such pieces may follow one another.
std::string DeflatePiece(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// zlib data of `unit` repeated `count` times, made from one coded block repeated, so that a
// stream of hundreds of megabytes costs the generator a few milliseconds.
std::string FlateRepeat(const std::string& unit, std::uint64_t count) {
  const std::uint64_t perBlock = std::max<std::uint64_t>(1, (1u << 20) / unit.size());
  std::string block;
  for (std::uint64_t k = 0; k < perBlock; ++k) block += unit;
  std::string tail;
  for (std::uint64_t k = 0; k < count % perBlock; ++k) tail += unit;
  const std::string codedBlock = DeflatePiece(block);
  std::string out = "\x78\xda";
  uLong adler = adler32(0, nullptr, 0);
  const uLong blockAdler = adler32(1, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  for (std::uint64_t k = 0; k < count / perBlock; ++k) {
    out += codedBlock;
    adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(block.size()));
  }
  if (!tail.empty()) {
    out += DeflatePiece(tail);
    adler = adler32(adler, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size()));
  }
  out += std::string("\x03\x00", 2);  // a last, empty fixed-code block
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

std::string Flate(const std::string& text) { return FlateRepeat(text, 1); }

std::string Stream(const std::string& coded, const std::string& extra = "") {
  return "<</Length " + std::to_string(coded.size()) + " /Filter /FlateDecode " + extra + ">>\nstream\n" + coded +
         "\nendstream";
}

// Pages with the given /Contents values and resources, each followed by the closing text page
// ("after"). Objects: 1 catalog, 2 pages, 3 font, then the caller's objects from 4 on, then
// the page objects.
std::string Document(const std::vector<std::string>& objects, const std::vector<std::string>& contents,
                     const std::vector<std::string>& resources) {
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R>>", "",
                                     "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"};
  bodies.insert(bodies.end(), objects.begin(), objects.end());
  bodies.push_back(Stream(Flate("BT /F1 12 Tf 72 700 Td (after) Tj ET\n")));
  const std::size_t closing = bodies.size();
  std::string kids;
  auto page = [&](const std::string& content, const std::string& res) {
    bodies.push_back("<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font <</F1 3 0 R>> " + res +
                     ">> /Contents " + content + ">>");
    kids += std::to_string(bodies.size()) + " 0 R ";
  };
  for (std::size_t i = 0; i < contents.size(); ++i) page(contents[i], resources[i]);
  page(std::to_string(closing) + " 0 R", "");
  bodies[1] = "<</Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size() + 1) + ">>";
  return doriziveze::core::testing::BuildPdf(bodies, "/Root 1 0 R").bytes;
}

struct Case {
  const char* name;
  std::string (*make)();
};

const Case kCases[] = {
    // 160 MB of operators (40,000,000): the page stops at its operations limit while parsing.
    {"operations_past_the_limit", [] { return Document({Stream(FlateRepeat("0 g 1 w\n", 160 * kMiB / 8))}, {"4 0 R"}, {""}); }},
    // 250 MB of operands and no operator.
    {"operands_without_operator", [] { return Document({Stream(FlateRepeat("0 1 2 3 ", 250 * kMiB / 8))}, {"4 0 R"}, {""}); }},
    // 20,000,000 operations, the most a page may run.
    {"page_at_the_operations_limit", [] { return Document({Stream(FlateRepeat("q Q ", 10'000'000))}, {"4 0 R"}, {""}); }},
    // Three forms of 64 MB content, one placed on each of three pages: more than the form cache
    // may hold.
    {"large_forms_on_several_pages",
     [] {
       const std::string form =
           Stream(FlateRepeat("1 0 0 1 0 0 cm\n", 64 * kMiB / 15), "/Type /XObject /Subtype /Form /BBox [0 0 612 792]");
       const std::string place = Stream(Flate("q /X Do Q BT /F1 12 Tf 72 700 Td (page) Tj ET\n"));
       return Document({form, form, form, place},
                       {"7 0 R", "7 0 R", "7 0 R"},
                       {"/XObject <</X 4 0 R>>", "/XObject <</X 5 0 R>>", "/XObject <</X 6 0 R>>"});
     }},
    // One stream of 128 MiB listed five times in /Contents.
    {"one_large_stream_listed_five_times",
     [] {
       return Document({Stream(FlateRepeat("% a comment line padding out the content of the page\n", 128 * kMiB / 53))},
                       {"[4 0 R 4 0 R 4 0 R 4 0 R 4 0 R]"}, {""});
     }},
};

struct ChildResult {
  bool timedOut = false;
  int status = 0;
  long peakKiB = 0;
};

// Runs body in a child under the address-space ceiling; the child's exit code is body's.
template <class F>
ChildResult RunInChild(F body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim{kCeiling, kCeiling};
    setrlimit(RLIMIT_AS, &lim);
    _exit(body());
  }
  ChildResult r;
  rusage use{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pid_t got = wait4(pid, &r.status, WNOHANG, &use);
    if (got == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &r.status, 0, &use);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  r.peakKiB = use.ru_maxrss;
  return r;
}

void ExpectBounded(const ChildResult& r, const std::string& what) {
  EXPECT_FALSE(r.timedOut) << what << ": still running after a minute";
  EXPECT_TRUE(WIFEXITED(r.status)) << what << ": ended by signal " << (WIFSIGNALED(r.status) ? WTERMSIG(r.status) : 0)
                                   << " (an allocation past the ceiling aborts)";
  EXPECT_EQ(WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1, 0) << what;
  EXPECT_LT(static_cast<std::uint64_t>(r.peakKiB) * 1024, kCeiling) << what << ": peak " << r.peakKiB / 1024 << " MiB";
}

TEST(HostileContent, StaysUnderTheMemoryCeilingAndTheNextPageGoesOn) {
  const fs::path dir = fs::temp_directory_path() / ("dz_hostile_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const auto& c : kCases) {
    const fs::path path = dir / (std::string(c.name) + ".pdf");
    {
      const std::string pdf = c.make();
      ASSERT_LT(pdf.size(), 1'000'000u) << c.name;
      std::ofstream(path, std::ios::binary) << pdf;
    }
    auto r = RunInChild([&path] {
      auto doc = ExtractDocumentTextAtPath(path.string());
      // A hostile page may fail (a limit); the document and its last page must not.
      if (!doc) return 2;
      return doc->text.find("after") != std::string::npos ? 0 : 3;
    });
    ExpectBounded(r, c.name);
    fs::remove(path);
  }
  fs::remove_all(dir);
}

TEST(HostileContent, FuzzSeedsAndCrashesStayUnderTheCeiling) {
  const fs::path fuzz = fs::path(VELMORANDI_SOURCE_DIR) / "fuzz" / "engine";
  std::vector<fs::path> files;
  for (const char* d : {"pdf_text_seed", "xref_crashes", "content_stream_crashes"}) {
    if (!fs::is_directory(fuzz / d)) continue;
    for (const auto& e : fs::directory_iterator(fuzz / d)) files.push_back(e.path());
  }
  // The named documents of the model seeds (the rest are grown inputs of the same kinds).
  for (const auto& e : fs::directory_iterator(fuzz / "pdf_model_seed")) {
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  }
  ASSERT_GT(files.size(), 5u);
  auto r = RunInChild([&files] {
    for (const auto& f : files) (void)ExtractDocumentTextAtPath(f.string());
    return 0;
  });
  ExpectBounded(r, "fuzz inputs");
}

}  // namespace
