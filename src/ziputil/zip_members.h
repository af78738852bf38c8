// Reading the members of a ZIP archive: every member in pieces (the XLSX text), and one
// member by its listed name with a cap on the bytes read, so no archive can exhaust memory.
// Thread safety: free functions; ReadMember keeps the last few archives it read open per
// thread, so the members of one archive are read through one open archive.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"

namespace ziputil {

// Called with a member's name and the bytes of one read (only valid during the call);
// returns false to stop reading the archive.
using ChunkFn = std::function<bool(std::string_view name, std::string_view chunk)>;

// Feeds every member, in directory order, to `procFn` in reads of at most `chunkSize` bytes
// (0 means 5000). Stopping through `procFn` is not an error.
doriziveze::common::Result<void> ProcessZipBytes(std::string_view in, size_t chunkSize,
                                                 const ChunkFn& procFn);
doriziveze::common::Result<void> ProcessZipBytesFromPath(const std::string& pathToZipFile,
                                                         size_t chunkSize, const ChunkFn& procFn);

struct MemberContent {
  std::string data;
  bool truncated = false;  // the member held more than the limit
};

// Reads at most `limit` bytes of the member listed under `name` (the name FileEnumerate
// gives it), found by its index in the archive.
doriziveze::common::Result<MemberContent> ReadMember(const std::string& archivePath,
                                                     const std::string& name, size_t limit);

}  // namespace ziputil
