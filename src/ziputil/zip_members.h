// Reading the members of a ZIP archive: every member in pieces (the XLSX text), and one
// member by its listed name with a cap on the bytes read, so no archive can exhaust memory,
// and a bound on all the bytes one archive's members give out, so none can cost hours.
// Thread safety: free functions; ReadMember keeps the last few archives it read open per
// thread, so the members of one archive are read through one open archive, and keeps one
// account per archive for the whole process, whichever threads read it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The bytes ReadMember gives out of one archive, all members and reads of the process
// together: the larger of a floor and a multiple of the archive's size. Members that share no
// data give out at most about a thousand times their compressed size (deflate's best), so
// this holds a crafted archive of such members to a tenth of that.
inline constexpr uint64_t kMinInflateBound = uint64_t{1} << 30;
inline constexpr uint64_t kInflateBoundPerArchiveByte = 100;
uint64_t InflateBound(uint64_t archiveSize);

// Reads at most `limit` bytes of the member listed under `name` (the name FileEnumerate
// gives it), found by its index in the archive. Fails, without the bytes read so far, once
// the archive's bound is used up: `inflateBound`, or when zero the archive's InflateBound.
doriziveze::common::Result<MemberContent> ReadMember(const std::string& archivePath,
                                                     const std::string& name, size_t limit,
                                                     uint64_t inflateBound = 0);

// How many times ReadMember has opened and listed an archive in this process, for tests.
uint64_t ArchiveOpeningsForTesting();

}  // namespace ziputil
