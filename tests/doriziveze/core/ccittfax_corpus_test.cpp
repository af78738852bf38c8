// Every CCITT image stream of the corpus files that carry the filter decodes, through
// DecodeStream, to the bits pdfimages writes for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/ccittfax_encoder.h"
#include "doriziveze/core/parser.h"
#include "../tool_output.h"

namespace doriziveze::core {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

using doriziveze::testing::ToolOutput;

// One image row of the pdfimages listing. indexInPage starts at 0 on each page and matches the
// number in the name of the extracted file.
struct Listed {
  int page = 0;
  int indexInPage = 0;
  std::string type;
  int width = 0, height = 0;
  std::int64_t object = 0;
};

std::vector<Listed> ccittImages(const fs::path& pdf) {
  std::vector<Listed> out;
  std::istringstream in(ToolOutput("pdfimages -list '" + pdf.string() + "' 2>/dev/null"));
  std::string line;
  std::map<int, int> perPage;
  for (int i = 0; std::getline(in, line); ++i) {
    // The first two lines are the column titles and a ruler.
    if (i < 2) continue;
    std::istringstream ls(line);
    std::vector<std::string> c;
    for (std::string w; ls >> w;) c.push_back(w);
    if (c.size() < 11) continue;
    Listed l;
    l.page = std::stoi(c[0]);
    // Counted before the filter test below, because the extraction numbers images of other
    // encodings too; counting only CCITT rows would pair an image with the wrong file.
    l.indexInPage = perPage[l.page]++;
    l.type = c[2];
    l.width = std::stoi(c[3]);
    l.height = std::stoi(c[4]);
    // Inline images have no object number to look up, and stoll would throw on that text.
    if (c[8] != "ccitt" || c[10] == "[inline]") continue;
    l.object = std::stoll(c[10]);
    out.push_back(l);
  }
  return out;
}

bool isCcitt(const PdfObjectStream& s) {
  PdfObjectPtr f = TraceToDirectObject(s.Get("Filter"));
  // A filter array counts only with a single entry; a chain of filters is not matched.
  if (auto a = As<PdfObjectArray>(f); a && a->vec.size() == 1) f = TraceToDirectObject(a->vec[0]);
  auto n = As<PdfObjectName>(f);
  return n && n->val == "CCITTFaxDecode";
}

// The stream pdfimages lists under `object`: the image itself, or its mask.
std::shared_ptr<PdfObjectStream> streamFor(PdfParser& p, std::int64_t object) {
  auto o = p.LookupByNumber(object);
  if (!o) return nullptr;
  auto s = As<PdfObjectStream>(*o);
  if (!s) return nullptr;
  if (isCcitt(*s)) return s;
  // A mask can be listed under the number of the image that uses it. An entry that is not a
  // stream, such as a colour key array, is passed over.
  for (const char* key : {"Mask", "SMask"}) {
    if (auto m = As<PdfObjectStream>(TraceToDirectObject(s->Get(key))); m && isCcitt(*m)) return m;
  }
  return nullptr;
}

// PBM (P4) rows padded to bytes.
bool readPbm(const fs::path& path, int& w, int& h, Bytes& body) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic >> w >> h;
  // Exactly one whitespace byte separates the height from the pixels; left in place, it would
  // shift the whole body by a byte.
  in.get();
  if (magic != "P4") return false;
  body.assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

TEST(CCITTFaxCorpus, DecodesToThePixelsOfPdfimages) {
  const fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf";
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present";
  if (ToolOutput("command -v pdfimages").empty()) GTEST_SKIP() << "pdfimages missing";
  // The process id keeps test processes running at the same time out of each other's files.
  const fs::path tmp = fs::temp_directory_path() / ("ccitt_corpus_" + std::to_string(::getpid()));
  std::ifstream manifest(dir / "manifest.tsv");
  std::string line;
  int compared = 0;
  while (std::getline(manifest, line)) {
    std::istringstream ls(line);
    std::string name, source, features;
    std::getline(ls, name, '\t');
    std::getline(ls, source, '\t');
    std::getline(ls, features, '\t');
    if (features.find("filter-ccitt") == std::string::npos) continue;
    SCOPED_TRACE(name);
    const fs::path pdf = dir / "files" / name;
    auto src = common::FileReadSeeker::Open(pdf.string());
    ASSERT_TRUE(src);
    auto p = NewParser(std::move(src).value());
    ASSERT_TRUE(p) << p.error().message();
    // Encrypted files are opened with the empty password, and must accept it.
    if (auto enc = (*p)->IsEncrypted(); enc && *enc) {
      ASSERT_TRUE((*p)->Decrypt(""));
    }
    std::set<std::int64_t> seen;
    std::set<int> extracted;
    for (const Listed& l : ccittImages(pdf)) {
      // An object used in several places is listed several times but decoded once.
      if (!seen.insert(l.object).second) continue;
      SCOPED_TRACE(l.object);
      auto s = streamFor(**p, l.object);
      ASSERT_TRUE(s);
      auto ours = DecodeStream(*s);
      ASSERT_TRUE(ours) << ours.error().message();
      // Extraction runs once per page and wipes the files of the page before, which works because
      // the listing goes page by page. With -f and -l on the same page, the file numbers start
      // again at 000.
      if (extracted.insert(l.page).second) {
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        const std::string pg = std::to_string(l.page);
        ASSERT_EQ(std::system(("pdfimages -f " + pg + " -l " + pg + " '" + pdf.string() + "' '" + (tmp / "x").string() +
                               "' 2>/dev/null").c_str()),
                  0);
      }
      char file[32];
      std::snprintf(file, sizeof file, "x-%03d.pbm", l.indexInPage);
      int w = 0, h = 0;
      Bytes pbm;
      ASSERT_TRUE(readPbm(tmp / file, w, h, pbm)) << file;
      ASSERT_EQ(w, l.width);
      // pdfimages writes the filter's bits, inverted for images (a 0 sample is black in
      // DeviceGray, a 1 bit black in PBM); BlackIs1 changes the bits on both sides.
      const bool invert = l.type == "image";
      // PBM rows are padded to whole bytes, while the decoded rows follow each other bit by bit.
      // At width 10, row 1 starts at byte 2 of the PBM but at bit 10 of our output, so the two
      // need separate index formulas.
      const std::size_t stride = (static_cast<std::size_t>(w) + 7) / 8;
      ASSERT_GE(ours->size() * 8, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      ASSERT_GE(pbm.size(), stride * static_cast<std::size_t>(h));
      std::size_t differ = 0;
      for (std::size_t y = 0; y < static_cast<std::size_t>(h) && differ == 0; ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
          const std::size_t i = y * static_cast<std::size_t>(w) + x;
          const int a = ((*ours)[i / 8] >> (7 - i % 8)) & 1;
          const int b = (pbm[y * stride + x / 8] >> (7 - x % 8)) & 1;
          // With invert set the two bits must differ, otherwise they must be equal. The first
          // wrong pixel ends the comparison, so a bad image gives one failure instead of
          // thousands.
          if ((a != b) != invert) {
            ADD_FAILURE() << "row " << y << " differs from pixel " << x;
            ++differ;
            break;
          }
        }
      }
      ++compared;
    }
  }
  fs::remove_all(tmp);
  // Guards against a run that passes because hardly any image was found to compare.
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace doriziveze::core
