// The scanner's own look at the memory a reader holds. A reader's slot in the shared account is
// only its word: one taken over can write any count there, or touch memory it never counts.
// The scanner reads what the kernel says the reader holds, and ends a reader whose slot and
// holding part for longer than an honest reader's ever do. Internal to the package.
// Thread safety: a memoryWatch is read by one caller at a time (the watch of the reader's
// request, or the pool while it is idle); judgeMemory and memoryStreak hold no shared state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "doriziveze/common/result.h"
#include "textextract/sanitizers.h"

namespace textextract::readers {

// What a reader may hold beside what its slot counts, on top of what it held when it became
// ready: the OCR engine and its trained data once loaded, what the heap keeps free between
// trims, the buffers of its wire. Far below what a slot may count (kMemoryCeiling). An address
// sanitizer's readers keep freed memory aside (its quarantine, 256 MB) and a shadow of the
// rest besides.
#ifdef VELMORANDI_ADDRESS_SANITIZER
inline constexpr uint64_t kUncountedRoom = 640u << 20;
#else
inline constexpr uint64_t kUncountedRoom = 160u << 20;
#endif
// How far a slot may run ahead of what its reader holds while the reader spends no CPU time:
// blocks taken and not yet touched, an OCR reservation made before the engine grows into it.
inline constexpr uint64_t kUntouchedRoom = 64u << 20;
// How long a reading must hold before the reader is ended for it: a reader that grows past its
// count is seen at once and stops short of it within the image watch's next look; one that
// holds a reservation while the machine gives it no CPU is seen as idle for a few looks.
inline constexpr std::chrono::milliseconds kUncountedFor{300};
inline constexpr std::chrono::milliseconds kOverstatedFor{3000};

// How many processes the kernel's OOM killer has killed since the machine started: the
// oom_kill line of `path` (/proc/vmstat, or a file of its form); none when it cannot be read.
std::optional<uint64_t> oomKills(const std::string& path);

// What the kernel says one process holds, read through descriptors opened once.
class memoryWatch {
 public:
  // Opens /proc/PID/statm and /proc/PID/status; fails with the cause when either cannot be.
  static doriziveze::common::Result<memoryWatch> open(pid_t pid);
  memoryWatch(memoryWatch&& o) noexcept;
  memoryWatch& operator=(memoryWatch&& o) noexcept;
  ~memoryWatch();

  // Resident bytes; none once the process has gone or the kernel's line cannot be read.
  std::optional<uint64_t> resident() const;
  // Bytes in swap (VmSwap), read only when a slot runs ahead of what is resident.
  std::optional<uint64_t> swapped() const;

 private:
  memoryWatch(int statm, int status) : statm_(statm), status_(status) {}
  int statm_ = -1, status_ = -1;
};

// One reading of a reader's memory. What it holds and counts are compared as grown since it
// became ready: what it held then (its libraries, its tables) is mostly not counted, and what
// its slot counted then is held in that.
struct memoryReading {
  uint64_t held = 0;      // what its slot counts
  uint64_t resident = 0;  // what the kernel says it holds, swap included
  uint64_t own = 0;       // what it held when it became ready
  uint64_t ownHeld = 0;   // what its slot counted then
  bool spending = false;  // it worked since the last reading (its threads that only look do not count)
};

enum class memoryVerdict {
  fits,
  uncounted,   // holds more than its slot counts and its own room
  overstated,  // its slot counts what it does not hold, and it is not at work
};

memoryVerdict judgeMemory(const memoryReading& r);

// What the kernel says the process of `watch` holds (its swap too, where the slot runs ahead
// of what is resident) against its slot's `held`; none once it cannot be read (it has ended,
// which its watch sees by itself).
std::optional<memoryReading> readMemory(const memoryWatch& watch, uint64_t held, uint64_t own, uint64_t ownHeld,
                                        bool spending);

// A verdict that must hold from one reading to the next for its own time before the reader is
// ended: the reason, worded for the file's problem, once it has; empty before.
// A slot that runs ahead of what is held is judged so while it keeps coming back ahead: it is
// cleared only once it has fitted for kOverstatedFor, so that a slot flipped between a count and
// nothing is ended as surely as one that stays ahead.
class memoryStreak {
 public:
  std::string look(memoryVerdict v, const memoryReading& r, std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> uncounted_, overstated_;
  std::chrono::steady_clock::time_point lastOverstated_{};
};

// One reader's memory against its slot, read at each look of a watch: why the reader must be
// ended, or empty.
class memoryCheck {
 public:
  memoryCheck(const memoryWatch& watch, uint64_t own, uint64_t ownHeld)
      : watch_(watch), own_(own), ownHeld_(ownHeld) {}
  std::string look(uint64_t held, bool spending, std::chrono::steady_clock::time_point now);

 private:
  const memoryWatch& watch_;
  const uint64_t own_, ownHeld_;
  memoryStreak streak_;
};

}  // namespace textextract::readers
