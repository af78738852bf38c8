/*
 * Cuts text into views of the caller's buffer, which must outlive the result.
 */
#include "strutil/lines.h"

namespace strutil {

std::vector<std::string_view> NonEmptyLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without a further LF the line took the whole rest, so emptying text ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace strutil
