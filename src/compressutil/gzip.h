// gzip reading with a cap on the decompressed size, so no input can exhaust memory, and the
// check that tells a plain gzip file from a gzip-compressed tar archive.
// Consecutive gzip members read as one stream; bytes after the last member that do not begin
// another member are an error (the invalid-header error when there are 10 or more of them).
// Thread safety: free functions, no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"

namespace compressutil {

inline constexpr doriziveze::common::ErrorId kErrInvalidHeader{"invalid header"};
inline constexpr doriziveze::common::ErrorId kErrUnexpectedEOF{"unexpected EOF"};
inline constexpr doriziveze::common::ErrorId kErrEmpty{"EOF"};

inline constexpr const char* kKindGz = "gz";
inline constexpr const char* kKindTarGz = "tar.gz";
inline constexpr const char* kKindNotGzipped = "not gzipped";

// "gz", "tar.gz" or "not gzipped" for the file at `filename`; an error when the file cannot be
// opened or its first decompressed bytes cannot be read.
doriziveze::common::Result<std::string> GzipOrGzipTar(const std::string& filename);

struct Decompressed {
  std::string data;
  bool truncated = false;  // the stream held more than the limit
};

// Decompresses the file until its end or until `limit` bytes, whichever comes first; bytes past
// the limit are not read, so damage after the cut goes unseen.
doriziveze::common::Result<std::string> DecompressGzipWithLimit(const std::string& filename,
                                                                size_t limit);
// The same, also telling whether the content went on past the limit.
doriziveze::common::Result<Decompressed> DecompressGzipFileCapped(const std::string& filename,
                                                                  size_t limit);
// The same over bytes in memory.
doriziveze::common::Result<Decompressed> DecompressGzipBytes(std::string_view in, size_t limit);

// A gzip file read in one pass: its kind and, for a plain gzip file, its content.
struct GzipContent {
  std::string kind;                   // kKindGz, kKindTarGz or kKindNotGzipped
  Decompressed content;               // kKindGz: the content, at most the limit
  doriziveze::common::Status status;  // kKindGz: the failure that ended the content early
};

// Reads the gzip file open on `fd`, the first bytes of which the caller has read already
// (`head`, taken first; the descriptor is read on from where it stands). At most `maxInput`
// compressed bytes are taken in all, the head counted. The kind is told as GzipOrGzipTar
// tells it, failing where it fails; a plain gzip file is then decompressed up to `limit` bytes,
// as DecompressGzipFileCapped does. A file longer than `maxInput` gives the content its first
// `maxInput` bytes hold, called truncated, rather than an unexpected end.
doriziveze::common::Result<GzipContent> ReadGzipDescriptor(int fd, std::string_view head, size_t maxInput,
                                                           size_t limit);

}  // namespace compressutil
