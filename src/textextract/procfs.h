// The few readings of /proc that both sides of the reader boundary rest on: the scanner's watch
// reads them of a reader, and a reader of itself. Neither side's: each includes this alone.
// Internal to the package.
// Thread safety: functions of their arguments alone.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace textextract::readers {

// The whole of a small /proc file open at `fd`, read again from its start into `buf` (of
// `size` bytes, NUL-terminated); empty when it cannot be read.
std::string_view readAgain(int fd, char* buf, size_t size);

// The threads of process `pid` now, by their ids, at most `most` of them; empty when they cannot
// be listed.
std::vector<pid_t> threadsOf(pid_t pid, size_t most = SIZE_MAX);

// The resident bytes that an open /proc/PID/statm gives; none when it cannot be read.
std::optional<uint64_t> residentOf(int statm);

}  // namespace textextract::readers
