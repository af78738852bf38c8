// What a reader may use. A reader parses hostile bytes with libraries that have crashed on
// files made for it, so once it has loaded what it needs it gives up everything but its own
// work: its privileges, core dumps, the scanner's descriptors, every file, the network, the
// terminal, other programs and processes, and the shared account's parts that are not its
// own. This is the one place that decides what the reader puts on itself; what its spawn keeps
// from it (the scanner's descriptors, its terminal) the scanner's side decides as it starts it.
// Internal to the package.
// Thread safety: MapShare and Confine once per process, MapShare before Confine.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/reader_bounds.h"
#include "textextract/reader_share.h"

namespace textextract::readers {

// The name a reader shows in ps and top (the kernel keeps 15 characters).
inline constexpr const char* kReaderName = "velmorandi-rdr";

// The descriptors a reader may hold at once. Once confined it opens none; before that, the
// dynamic loader needs one at a time.
inline constexpr rlim_t kReaderOpenFiles = 64;

// A second line behind the engine's own accounts: whatever escapes them (OCR, a library's
// own buffers) cannot take the machine's memory (RLIMIT_AS). The sanitizers reserve address
// space of their own, so their builds go without.
inline constexpr rlim_t kReaderAddressSpace = rlim_t{3} << 30;

// Maps the memory the readers share as reader `slot` must see it: the ceiling and every
// other slot through a read-only description, which the kernel never lets become writable,
// and only its own slot's page writable. Closes both share descriptors. `degraded` gets a
// line when the kernel's pages are larger than a slot, so that the whole is writable.
doriziveze::common::Result<share*> MapShare(int slot, std::string* degraded);

// Puts on the kernel's bounds of a reader's memory and CPU time (kReaderAddressSpace, and
// kReaderCpuLimit of reader_bounds.h), over all its threads. Called once the reader has mapped
// what it shares and before its first file; Confine follows once it has loaded what it needs.
// Fails, naming the bound, when the kernel refuses one: the reader is then not to be used.
doriziveze::common::Result<void> LimitResources();

// Puts on the kernel's bound of the CPU time of the process that reads one file, over all its
// threads (RLIMIT_CPU, `soft` and `hard` as its request carries them, readingBounds::fileCpu;
// the counter starts at zero in a process just forked): a backstop well past the watch's own
// bounds of the file, so that the watch, which says why, ends the reader first. Fails when the
// kernel refuses it.
doriziveze::common::Result<void> LimitFileCpu(std::chrono::seconds soft, std::chrono::seconds hard);

// Whether this kernel takes a reader's confinement: tried in a child of the caller, which
// ends at once. Fails with what Confine failed for, or with kErrNoProcess when the child could
// not be forked for want of processes or memory (which says nothing of the kernel).
inline constexpr doriziveze::common::ErrorId kErrNoProcess{"the reader could not fork a process it needs"};
doriziveze::common::Result<void> CheckConfinement();

// Builds the part of Confine's system-call filter that is the same in every process, once, so
// that the processes forked from the caller after it (a prepared reader's children) only load
// it: Confine builds it itself when the caller has not. Fails with why it cannot be built.
doriziveze::common::Result<void> PrepareFilter();

// The first part of Confine, for a process that reads no file itself (the prepared reader
// that forks a child for each): no new privileges, no capabilities, not dumpable, no core
// file, no descriptor above kReaderOpenFiles, no file grown. Fails when one of them cannot be
// put on; returns the lines of what else could not, as Confine does.
doriziveze::common::Result<std::vector<std::string>> Restrict();

// Confines the calling process for good: no new privileges, no capabilities (the bounding set
// too, where the process may drop it), not dumpable, no core file, no descriptor above
// kReaderOpenFiles, no file grown (RLIMIT_FSIZE 0: its log is a pipe), and a system-call
// filter on every thread that allows only what a reader's loop needs: reading and writing
// the descriptors it holds (fstat among them, which the C library makes as newfstatat of an
// empty path: that call is trapped and answered here, as the kernel would resolve any other
// path given with it), memory without executable mappings, futexes, its own clocks, signals
// to itself, its own limits and CPUs read, and its end. No thread is made after it: the
// threads it has are all it will have. Every other call fails with EPERM; another process's
// clocks, CPUs and limits are refused, and no limit is set again.
// Fails when the filter or a limit cannot be put on: the reader is then not to be used.
// Otherwise returns what of the rest could not be put on, one line each, empty when all of
// it holds.
doriziveze::common::Result<std::vector<std::string>> Confine();

}  // namespace textextract::readers
