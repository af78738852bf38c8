// What a reader may use. A reader parses hostile bytes with libraries that have crashed on
// files made for it, so once it has loaded what it needs it gives up everything but its own
// work: its privileges, core dumps, the scanner's descriptors, every file, the network, the
// terminal, other programs and processes, and the shared account's parts that are not its
// own. This is the one place that decides it, for the spawn and for the reader itself.
// Internal to the package.
// Thread safety: AddSpawnActions may be called from any thread; MapShare and Confine once per
// process, MapShare before Confine.
#pragma once

#include <spawn.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/reader_share.h"

namespace textextract::readers {

// The name a reader shows in ps and top (the kernel keeps 15 characters).
inline constexpr const char* kReaderName = "velmorandi-rdr";

// The descriptors a reader may hold at once. Once confined it opens none; before that, the
// dynamic loader needs one at a time.
inline constexpr rlim_t kReaderOpenFiles = 64;

// Sets what a reader's spawn does besides placing its descriptors: a session of its own (no
// controlling terminal, no signal from the scanner's terminal), and the closing of every
// descriptor above the reader's own, so the scanner's open files never reach a reader,
// whether or not they are close-on-exec.
// REQUIRES: called after the actions that place the reader's own descriptors.
void AddSpawnActions(posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr);

// Maps the memory the readers share as reader `slot` must see it: the ceiling and every
// other slot through a read-only description, which the kernel never lets become writable,
// and only its own slot's page writable. Closes both share descriptors. `degraded` gets a
// line when the kernel's pages are larger than a slot, so that the whole is writable.
doriziveze::common::Result<share*> MapShare(int slot, std::string* degraded);

// Confines the calling process for good: no new privileges, no capabilities (the bounding set
// too, where the process may drop it), not dumpable, no core file, no descriptor above
// kReaderOpenFiles, no file grown (RLIMIT_FSIZE 0: its log is a pipe), and a system-call
// filter on every thread that allows only what a reader's loop needs: reading and writing
// the descriptors it holds, memory without executable mappings, threads, futexes, clocks,
// signals to itself, limits and affinity read or lowered on itself, and its end. Every other
// call fails with EPERM (clone3 with ENOSYS, so that the C library makes threads with clone,
// whose flags the filter can see). Returns what could not be put on, one line for each part,
// empty when all of it holds; the reader runs with the rest.
std::vector<std::string> Confine();

}  // namespace textextract::readers
