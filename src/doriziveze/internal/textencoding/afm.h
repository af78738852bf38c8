// The Adobe Font Metrics files of the 14 standard fonts, embedded unchanged, and a reader for
// what the engine takes from them: header entries and the character metrics lines. The
// built-in encodings of Standard, Symbol and ZapfDingbats come from their codes; the
// standard-font package takes the widths and descriptor values.
// Thread safety: pure functions over read-only data; views stay valid for the process.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace doriziveze::internal::textencoding {

struct AfmChar {
  int code;  // -1 for a glyph outside the built-in encoding
  double wx;
  std::string_view name;
};

struct AfmFile {
  // Header lines before StartCharMetrics: key and the rest of the line, trimmed.
  std::vector<std::pair<std::string_view, std::string_view>> header;
  std::vector<AfmChar> chars;

  // The value of a header key, or empty.
  std::string_view Header(std::string_view key) const;
};

// The AFM text of a standard font by its exact name ("Times-Roman"); empty for another name.
std::string_view StandardFontAfm(std::string_view fontName);

// Reads the header and the "C code ; WX width ; N name ; ..." lines; other lines are skipped.
AfmFile ParseAfm(std::string_view text);

}  // namespace doriziveze::internal::textencoding
