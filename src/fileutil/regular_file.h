// The check a command or tool makes on a file path it was given before anything opens it: only
// a regular file (links followed) is read, so a FIFO, a device, a socket or a folder is refused
// at once instead of blocking the open or being read without end.
// Thread safety: pure function (reads the file's information).
#pragma once

#include <cstdint>
#include <string>

#include "doriziveze/common/result.h"

namespace fileutil {

// The size of the regular file at `path`, links followed. Fails with "not a regular file: PATH"
// for anything else, and with "stat PATH: REASON" when the information cannot be read.
[[nodiscard]] doriziveze::common::Result<std::uint64_t> CheckRegularFile(const std::string& path);

}  // namespace fileutil
