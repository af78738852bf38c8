// JSON of File records as `scanfile` and the terminal viewer print them: an array indented by
// two spaces per level, keys in field order with empty values left out (except
// "unique_addresses", "matches", "parent_path" and "exact_matches"), map keys sorted, < > &
// written as \u003c \u003e \u0026, every rune of the shared escape set (strutil::EscapeSet:
// controls, format characters, Hangul fillers, marks past the bound) as \uXXXX (a surrogate pair
// past the first plane), and each byte of invalid UTF-8 as the lone surrogate U+DC00 + byte
// (\udc80 to \udcff). Never throws.
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cmd/file.h"

namespace cmd {

// The list as a JSON array followed by a line end; an empty list prints "null\n".
std::string FilesToJSON(const std::vector<File>& files);
// One record as a JSON object; nested lines are indented by `indent` levels.
std::string FileToJSON(const File& f, int indent = 0);
// A JSON string literal with the escapes above.
void AppendJSONString(std::string& out, std::string_view s);

}  // namespace cmd
