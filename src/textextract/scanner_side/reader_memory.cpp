/*
 * Compares the memory a process holds, read from its /proc files, with what its account shows, and
 * gives a reason in words once the two have disagreed for long enough. A watch is opened first and
 * keeps both descriptors for its life; each look then takes a reading, judges it against the
 * baselines, and passes the verdict to a streak that remembers since when it has lasted. An empty
 * string means there is nothing to act on. The count of OOM kills is read apart from this, from a
 * file the caller names.
 */
#include "textextract/scanner_side/reader_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "textextract/procfs.h"

namespace textextract::readers {

using doriziveze::common::Error;
using doriziveze::common::Result;

namespace {

uint64_t mib(uint64_t bytes) { return bytes >> 20; }

}  // namespace

Result<memoryWatch> memoryWatch::open(pid_t pid) {
  const std::string statm = fmt::format("/proc/{}/statm", pid), status = fmt::format("/proc/{}/status", pid);
  const int m = ::open(statm.c_str(), O_RDONLY | O_CLOEXEC);
  if (m < 0) return Error(fmt::format("cannot open {}: {}", statm, std::strerror(errno)));
  const int s = ::open(status.c_str(), O_RDONLY | O_CLOEXEC);
  if (s < 0) {
    // Saved first, since close may change errno.
    const int err = errno;
    ::close(m);
    return Error(fmt::format("cannot open {}: {}", status, std::strerror(err)));
  }
  // The watch owns both descriptors from here, so the early return below closes them too.
  memoryWatch w(m, s);
  if (!w.resident()) return Error(fmt::format("cannot read {}", statm));
  return w;
}

memoryWatch::memoryWatch(memoryWatch&& o) noexcept
    : statm_(std::exchange(o.statm_, -1)), status_(std::exchange(o.status_, -1)) {}

memoryWatch& memoryWatch::operator=(memoryWatch&& o) noexcept {
  if (this != &o) {
    this->~memoryWatch();
    statm_ = std::exchange(o.statm_, -1);
    status_ = std::exchange(o.status_, -1);
  }
  return *this;
}

memoryWatch::~memoryWatch() {
  if (statm_ >= 0) ::close(statm_);
  if (status_ >= 0) ::close(status_);
}

std::optional<uint64_t> memoryWatch::resident() const { return residentOf(statm_); }

// The newline in the key ties the match to a line's start. The figure is in KiB: 2048 gives
// 2097152 bytes.
std::optional<uint64_t> memoryWatch::swapped() const {
  char buf[4096];
  const std::string_view all = readAgain(status_, buf, sizeof buf);
  constexpr std::string_view key = "\nVmSwap:";
  const size_t at = all.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  unsigned long long kb = 0;
  if (std::sscanf(buf + at + key.size(), "%llu", &kb) != 1) return std::nullopt;
  return static_cast<uint64_t>(kb) << 10;
}

namespace {
// Stops at zero, where a plain unsigned subtraction would wrap to a huge excess.
uint64_t above(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }
}  // namespace

// The space that ends the key keeps out longer names that begin alike. A last line without a
// newline still counts.
std::optional<uint64_t> oomKills(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[16384];
  const std::string_view all = readAgain(fd, buf, sizeof buf);
  ::close(fd);
  constexpr std::string_view key = "oom_kill ";
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find('\n', at), all.size());
    const std::string_view line = all.substr(at, end - at);
    if (line.substr(0, key.size()) == key) {
      unsigned long long n = 0;
      if (std::sscanf(buf + at + key.size(), "%llu", &n) == 1) return static_cast<uint64_t>(n);
      return std::nullopt;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Compares growth over the baselines, not totals: held 300 over 100 and resident 450 over 50 leave
// 200 uncounted. A difference equal to the room still fits, and spending excuses only an
// overstated account.
memoryVerdict judgeMemory(const memoryReading& r) {
  const uint64_t counted = above(r.held, r.ownHeld), grown = above(r.resident, r.own);
  if (above(grown, counted) > kUncountedRoom) return memoryVerdict::uncounted;
  if (!r.spending && above(counted, grown) > kUntouchedRoom) return memoryVerdict::overstated;
  return memoryVerdict::fits;
}

// One look with another verdict ends an uncounted streak. An overstated one outlasts gaps shorter
// than kOverstatedFor, but is reported only at a look that is itself overstated.
std::string memoryStreak::look(memoryVerdict v, const memoryReading& r, std::chrono::steady_clock::time_point now) {
  if (v != memoryVerdict::uncounted) {
    uncounted_.reset();
  } else if (!uncounted_) {
    uncounted_ = now;
  }
  if (v == memoryVerdict::overstated) {
    if (!overstated_) overstated_ = now;
    lastOverstated_ = now;
  } else if (overstated_ && now - lastOverstated_ >= kOverstatedFor) {
    overstated_.reset();
  }
  if (uncounted_ && now - *uncounted_ >= kUncountedFor) {
    return fmt::format("the document needs more memory than it may have: it held {} MB of memory, its account showed {} MB",
                       mib(r.resident), mib(r.held));
  }
  if (v == memoryVerdict::overstated && now - *overstated_ >= kOverstatedFor) {
    return fmt::format("its account showed {} MB of memory it did not hold ({} MB)", mib(r.held), mib(r.resident));
  }
  return {};
}

std::optional<memoryReading> readMemory(const memoryWatch& watch, uint64_t held, uint64_t own, uint64_t ownHeld,
                                        bool spending) {
  const auto resident = watch.resident();
  if (!resident) return std::nullopt;
  memoryReading r{held, *resident, own, ownHeld, spending};
  // Swapped pages leave the resident figure, so without this they would pass for memory never
  // touched. The second file is read only when that matters.
  if (above(above(held, ownHeld), above(r.resident, own)) > kUntouchedRoom) {
    if (const auto swap = watch.swapped()) r.resident += *swap;  // swapped out is held still
  }
  return r;
}

std::string memoryCheck::look(uint64_t held, bool spending, std::chrono::steady_clock::time_point now) {
  const auto r = readMemory(watch_, held, own_, ownHeld_, spending);
  // A failed reading leaves the streak as it was.
  if (!r) return {};
  return streak_.look(judgeMemory(*r), *r, now);
}

}  // namespace textextract::readers
