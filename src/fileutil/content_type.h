// Content-type detection from a file's first bytes, never from its name. Gives the media-type
// names the scanner's deny list, gzip and PDF tests and text extractors compare against;
// text types carry a charset parameter ("text/plain; charset=utf-8").
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fileutil {

// How many leading bytes detection looks at; callers may pass more, the rest is ignored.
inline constexpr size_t kDetectBytes = 64 * 1024;

// The media type of `content` with its parameters; "application/octet-stream" when no
// signature matches and the bytes are not text.
std::string DetectContentType(std::string_view content);

// The media type of the file at `path`, with its parameters; a file that cannot be opened or
// read gives "application/octet-stream".
std::string contentTypeAtPath(const std::string& path);
// The same cut before its first ";".
std::string mimeTypeAtPath(const std::string& path);

// The charset parameter of a detected type ("utf-16le" of "text/plain; charset=utf-16le"),
// empty when it has none.
std::string_view Charset(std::string_view contentType);

// The type without parameters: the text before the first ";", trailing blanks removed.
std::string_view MediaTypeOnly(std::string_view contentType);

}  // namespace fileutil
