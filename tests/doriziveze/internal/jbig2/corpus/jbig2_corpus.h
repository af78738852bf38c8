// The JBIG2 rows of the shared corpus (read in place) and the MD5 of a decoded page's pixel
// data with pad bits 0, the form the manifest's checksums take.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/jbig2.h"

namespace doriziveze::testing {

inline std::filesystem::path Jbig2CorpusDir() { return std::filesystem::path(VELMORANDI_SHARED_DIR) / "corpus"; }

// Every row of the 399 x 400 test pages codes this one page.
inline constexpr const char* kTestPageMD5 = "cf9fa4d02110fdaead640de90c2f57aa";

struct Jbig2Row {
  std::string id, file, globals;
  std::int64_t page = 1;
  std::int64_t width = 0, height = 0;
  std::string expectedMD5;  // empty for the robustness rows (an error or a bitmap will do)
};

inline std::string MD5Hex(const std::uint8_t* p, std::size_t n) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(p, n, md, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s += hex[md[i] >> 4];
    s += hex[md[i] & 15];
  }
  return s;
}

inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The pixel data of a binary PBM file, its MD5.
inline std::string PbmPixelMD5(const std::filesystem::path& p) {
  const auto b = ReadAll(p);
  std::size_t i = 0;
  int fields = 0;
  while (fields < 3 && i < b.size()) {
    while (i < b.size() && std::isspace(b[i])) ++i;
    if (i < b.size() && b[i] == '#') {
      while (i < b.size() && b[i] != '\n') ++i;
      continue;
    }
    while (i < b.size() && !std::isspace(b[i])) ++i;
    ++fields;
  }
  ++i;
  return i <= b.size() ? MD5Hex(b.data() + i, b.size() - i) : "";
}

inline std::vector<Jbig2Row> ReadJbig2Manifest() {
  std::vector<Jbig2Row> rows;
  const auto dir = Jbig2CorpusDir();
  std::ifstream in(dir / "jbig2" / "manifest.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> c;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) c.push_back(col);
    c.resize(15);
    Jbig2Row r;
    r.id = c[0];
    r.file = c[2];
    r.globals = c[3];
    if (auto at = r.id.find("#page"); at != std::string::npos) r.page = std::stoll(r.id.substr(at + 5));
    r.width = c[6].empty() ? 0 : std::stoll(c[6]);
    r.height = c[7].empty() ? 0 : std::stoll(c[7]);
    if (r.width == 399 && r.height == 400) {
      r.expectedMD5 = kTestPageMD5;
    } else if (!c[9].empty()) {
      r.expectedMD5 = c[9];
    } else if (!c[8].empty()) {
      r.expectedMD5 = PbmPixelMD5(dir / c[8]);
    }
    rows.push_back(r);
  }
  return rows;
}

// Decodes the row's page; its pixel MD5 (1 = black, pad bits 0), or the error text.
inline std::pair<std::string, std::string> DecodeRow(const Jbig2Row& r) {
  namespace jb = doriziveze::internal::jbig2;
  const auto dir = Jbig2CorpusDir();
  std::shared_ptr<jb::Globals> globals;
  jb::document::Globals docGlobals;
  if (!r.globals.empty()) {
    auto g = jb::DecodeGlobals(ReadAll(dir / r.globals));
    if (!g.ok()) return {"", g.error().message()};
    globals = *g;
    docGlobals = globals->ToDocumentGlobals();
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(ReadAll(dir / r.file));
  auto d = jb::decoder::Decode(bytes, jb::decoder::Parameters{}, globals ? &docGlobals : nullptr);
  if (!d.ok()) return {"", d.error().message()};
  auto bm = (*d)->PageBitmap(r.page, "decodePage");
  if (!bm.ok()) return {"", bm.error().message()};
  auto copy = (*bm)->Copy();
  if (!copy.ok()) return {"", copy.error().message()};
  (*copy)->SetPadBits(0);
  return {MD5Hex((*copy)->Data.data(), (*copy)->Data.size()), ""};
}

}  // namespace doriziveze::testing
