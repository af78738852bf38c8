// Splitting embedded list files into lines.
// Thread safety: pure function.
#pragma once

#include <string_view>
#include <vector>

namespace strutil {

// The non-empty lines of text (split at LF), each without a trailing CR, TAB or blanks.
std::vector<std::string_view> NonEmptyLines(std::string_view text);

}  // namespace strutil
