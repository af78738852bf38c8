// What a reader may use. A reader parses hostile bytes with libraries that have crashed on
// files made for it, so once it has loaded what it needs it gives up what a fault could
// reach: its privileges, core dumps, the scanner's descriptors, new files, the network,
// other programs and processes. This is the one place that decides it, for the spawn and
// for the reader itself. Internal to the package.
// Thread safety: AddSpawnActions may be called from any thread; Confine once per process.
#pragma once

#include <spawn.h>
#include <sys/resource.h>

#include "doriziveze/common/result.h"

namespace textextract::readers {

// The name a reader shows in ps and top (the kernel keeps 15 characters).
inline constexpr const char* kReaderName = "velmorandi-rdr";

// The descriptors a confined reader may hold at once: its own few, and what MuPDF and
// Tesseract open to read (they read from memory; the dynamic loader needs one at a time).
inline constexpr rlim_t kReaderOpenFiles = 64;

// Adds to a reader's spawn the closing of every descriptor above the reader's own, so the
// scanner's open files never reach a reader, whether or not they are close-on-exec.
// REQUIRES: called after the actions that place the reader's own descriptors.
void AddSpawnActions(posix_spawn_file_actions_t* actions);

// Confines the calling process for good: no new privileges, no capabilities, not dumpable,
// no core file, no descriptor above kReaderOpenFiles, no file written (RLIMIT_FSIZE 0,
// unless standard error is a regular file, the log the reader must still append to), and a
// system-call filter on every thread. The filter allows by default and refuses with EPERM
// (ENOSYS where the C library falls back to an older call): sockets and connections, running
// programs, creating processes (threads stay allowed), tracing or signalling other processes,
// opening files for writing and changing the file system, and the kernel interfaces that
// would go around the filter (io_uring, namespaces, BPF). Fails, having put on the limits but
// no filter, when the kernel refuses a filter; the reader then runs as before.
doriziveze::common::Result<void> Confine();

}  // namespace textextract::readers
