// pdfprobe commands over CMaps:
//   cmap NAME|FILE [--simple] [HEX...]  a predefined CMap (by store name) or a CMap program file:
//                        name, type, code width, usecmap, system info, codespace ranges and
//                        entry counts; then for each hexadecimal byte string one line per code
//                        of its split: code, CID or "-", text as U+XXXX code points or "-",
//                        tab-separated; "no match" when the split fails
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "doriziveze/internal/cmap/cmap.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "fileutil/regular_file.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;
using internal::cmap::CMap;

// Collects the digits first and converts them in pairs afterwards, so `out` is untouched when
// false is returned. Spaces may stand anywhere, even inside a byte: "4 1" gives the single byte
// 0x41. An empty string succeeds with no bytes.
bool parseHex(const std::string& s, common::Bytes& out) {
  std::string digits;
  for (char c : s) {
    // isxdigit is undefined for negative values, which a plain char above 0x7F can be.
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    else if (c != ' ') return false;
  }
  if (digits.size() % 2) return false;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    // std::stoi cannot throw here: the substring is two checked hex digits, at most 255.
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

int cmapCmd(const Args& a) {
  std::vector<std::string> hex;
  std::string what;
  bool simple = false;
  // The flag is taken at any position; of the other words, the first is the CMap and the rest are
  // byte strings, kept in order.
  for (const auto& w : a.words) {
    if (w == "--simple") simple = true;
    else if (what.empty()) what = w;
    else hex.push_back(w);
  }
  if (what.empty()) return Fail("usage: pdfprobe cmap NAME|FILE [--simple] [HEX...]");
  std::shared_ptr<const CMap> cm;
  // A predefined name wins over a file of the same name, and `simple` has no effect on it.
  if (internal::cmap::IsPredefinedCMap(what)) {
    auto r = internal::cmap::LoadPredefinedCMap(what);
    if (!r) return Fail(r.error().message());
    cm = *r;
  } else {
    std::error_code ec;
    if (!std::filesystem::exists(what, ec)) return Fail("no predefined CMap or file named " + what);
    if (auto size = fileutil::CheckRegularFile(what); !size) return Fail(size.error().message());
    std::ifstream in(what, std::ios::binary);
    if (!in) return Fail("no predefined CMap or file named " + what);
    // The extra parentheses keep this from being parsed as a function declaration.
    common::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = internal::cmap::LoadCmapFromData(data, simple);
    if (!r) return Fail(r.error().message());
    cm = *r;
  }
  std::printf("name: %s\ntype: %d\nbits: %d\n", cm->Name().c_str(), cm->Type(), cm->NBits());
  std::printf("usecmap: %s\n", cm->UseCMap().empty() ? "-" : cm->UseCMap().c_str());
  std::printf("system info: %s\n", cm->SystemInfo().String().c_str());
  for (const auto& cs : cm->Codespaces()) {
    // Two digits per byte, zero-padded: a two-byte range from 0 to 0xFF prints as 0000..00ff.
    std::printf("codespace: %d bytes %0*x..%0*x\n", cs.NumBytes, 2 * cs.NumBytes, cs.Low, 2 * cs.NumBytes, cs.High);
  }
  std::printf("cid records: %zu\ntext records: %zu (%llu codes)\n", cm->CIDRanges().size(), cm->TextRanges().size(),
              static_cast<unsigned long long>(cm->UnicodeCodeCount()));
  for (const auto& h : hex) {
    common::Bytes b;
    // Strings are parsed one at a time, so a bad one ends the command after the earlier ones have
    // printed.
    if (!parseHex(h, b)) return Fail("not a hexadecimal byte string: " + h);
    auto [codes, ok] = cm->BytesToCharcodes(b);
    // A failed split is a result, not an error: the next string is still tried.
    if (!ok) {
      std::printf("%s\tno match\n", h.c_str());
      continue;
    }
    for (auto code : codes) {
      auto [cid, hasCid] = cm->CharcodeToCID(code);
      auto [text, hasText] = cm->CharcodeToUnicode(code);
      std::string runes;
      if (hasText) {
        for (char32_t r : internal::strutils::DecodeUTF8(text)) {
          if (!runes.empty()) runes += ' ';
          char buf[16];
          std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
          runes += buf;
        }
      }
      // The to_string temporary lives until printf returns. A mapping to empty text prints "-",
      // like no mapping.
      std::printf("%x\t%s\t%s\n", code, hasCid ? std::to_string(cid).c_str() : "-",
                  hasText && !runes.empty() ? runes.c_str() : "-");
    }
  }
  return 0;
}

// The usage text is repeated in cmapCmd's failure message; change both together.
Registration rCmap{{"cmap", "cmap NAME|FILE [--simple] [HEX...]", &cmapCmd}};

}  // namespace
}  // namespace pdfprobe
