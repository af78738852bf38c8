#include <charconv>
#include <cstdlib>
#include <string>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/buffered_reader.h"

namespace doriziveze::core {

using common::Log;
using common::LogLevelTrace;

namespace {

// A number token longer than this is no number a file means; the rest is still consumed.
constexpr std::size_t kMaxNumberText = 512;

}  // namespace

Result<PdfObjectPtr> ParseNumber(BufferedReader& reader) {
  bool allowSigns = true;
  bool isFloat = false;
  bool tooLong = false;
  std::string text;
  for (;;) {
    if (Log.IsLogLevel(LogLevelTrace)) Log.Trace("Parsing number \"{}\"", text);
    auto peeked = reader.Peek(1);
    if (!peeked.status) {
      if (common::Is(peeked.status.error(), common::ErrEOF)) break;
      Log.Debug("ERROR {}", peeked.status.error().message());
      return peeked.status.error();
    }
    std::uint8_t c = peeked.bytes[0];
    if ((c == '+' || c == '-') && allowSigns) {
      allowSigns = false;
    } else if (c >= '0' && c <= '9') {
    } else if (c == '.') {
      isFloat = true;
    } else if (c == 'e' || c == 'E') {
      isFloat = true;
      allowSigns = true;
    } else {
      break;
    }
    (void)reader.ReadByte();
    if (text.size() < kMaxNumberText) {
      text.push_back(static_cast<char>(c));
    } else {
      tooLong = true;
    }
  }
  // Go-style conversion: an optional sign, the whole text consumed, in range; else 0.
  auto convert = [&text, tooLong](auto& v) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, v);
    bool ok = !tooLong && r.ec == std::errc() && r.ptr == e && !(b != e && *b == '+');
    if (!ok) v = 0;
    return ok;
  };
  if (isFloat) {
    double v = 0;
    if (!convert(v)) {
      Log.Debug("Error parsing number {} err={}. Using 0.0. Output may be incorrect", text, "invalid syntax");
    }
    return PdfObjectPtr(MakeFloat(v));
  }
  std::int64_t v = 0;
  if (!convert(v)) {
    Log.Debug("Error parsing number {} err={}. Using 0. Output may be incorrect", text, "invalid syntax");
  }
  return PdfObjectPtr(MakeInteger(v));
}

}  // namespace doriziveze::core
