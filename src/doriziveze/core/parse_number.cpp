#include <charconv>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/buffered_reader.h"

namespace doriziveze::core {

using common::Log;
using common::LogLevelTrace;

namespace {

// A number token longer than this is no number a file means; the rest is still consumed.
constexpr std::size_t kMaxNumberText = 512;

// Go-style conversion: an optional sign, the whole text consumed, in range; else 0.
template <class T>
T convertNumber(std::string_view text) {
  T v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  bool ok = text.size() <= kMaxNumberText && r.ec == std::errc() && r.ptr == e && !(b != e && *b == '+');
  if (ok) return v;
  if constexpr (std::is_floating_point_v<T>) {
    Log.Debug("Error parsing number {} err={}. Using 0.0. Output may be incorrect", text, "invalid syntax");
  } else {
    Log.Debug("Error parsing number {} err={}. Using 0. Output may be incorrect", text, "invalid syntax");
  }
  return 0;
}

}  // namespace

double RealFromText(std::string_view text) { return convertNumber<double>(text); }
std::int64_t IntegerFromText(std::string_view text) { return convertNumber<std::int64_t>(text); }

PdfObjectPtr NumberFromText(std::string_view text, bool isFloat) {
  if (isFloat) return MakeFloat(RealFromText(text));
  return MakeInteger(IntegerFromText(text));
}

Result<PdfObjectPtr> ParseNumber(BufferedReader& reader) {
  NumberScan scan;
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
    if (!scan.Take(peeked.bytes[0])) break;
    (void)reader.ReadByte();
    if (text.size() < kMaxNumberText) {
      text.push_back(static_cast<char>(peeked.bytes[0]));
    } else {
      tooLong = true;
    }
  }
  // One byte past the cap marks the token as too long.
  if (tooLong) text.push_back('0');
  return NumberFromText(text, scan.isFloat);
}

}  // namespace doriziveze::core
