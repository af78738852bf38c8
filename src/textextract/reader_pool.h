// The lifecycle of the reader processes: starting them, lending one to each file, taking it
// back, and retiring a reader that died, was killed, erred or has read its share of files.
// Internal to the package; the watch of one request is reader_watch.cpp's.
// Thread safety: every member may be called from any number of threads at once.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/reader_log.h"
#include "textextract/reader_share.h"

namespace textextract::readers {

// A reader is replaced after this many files, so that heap damage one file did cannot fall
// on files long after it.
inline constexpr int kFilesPerReader = 5000;
// Or once it has spent this much CPU time in all: well below the kernel's own bound on a
// reader (kReaderCpuLimit), which a good file then never meets.
inline constexpr std::chrono::seconds kReaderCpuRecycle{3600};

struct reader {
  pid_t pid = -1;
  int fd = -1;  // the scanner's end of the socket, non-blocking
  int slot = -1;
  clockid_t cpu{};  // the CPU-time clock of the reader's process
  int files = 0;    // read so far
  std::shared_ptr<readerLog> log;  // its standard error, relayed to the scanner's log
};

// The CPU time the reader's process has spent; none once it cannot be read (it has ended).
std::optional<std::chrono::nanoseconds> cpuTime(const reader& r);

// The engine time one document may take: the default, or what a test set.
std::chrono::milliseconds DocumentTime();
// The memory one document may hold, zero for the default.
uint64_t DocumentMemory();

class readerPool {
 public:
  static readerPool& instance();

  // The reader for one file, waiting as long as every reader is busy. A reader that cannot be
  // started is tried again after a back-off while other readers live; fails when none can
  // run at all, and from then on at once, but for one start tried again after each pause.
  doriziveze::common::Result<reader> acquire();
  // Takes back a reader that answered its request in good order; one that has read its share
  // of files is retired instead.
  void release(reader r);
  // Ends a reader that crashed or must not go on, and gives its memory and slot back; the
  // end of its process, as waitpid saw it.
  std::string retire(const reader& r, bool kill);

  share::slot& slot(int i) { return share_->slots[i]; }
  bool overdrawn(int i) { return readers::overdrawn(*share_, i); }

  // One file at a time alone holds every reader's memory; the others wait for it. A file
  // refused memory that other documents held is read again that way.
  void enter(bool alone);
  void leave(bool alone);

  void setCeiling(size_t ceiling);
  void setFilesPerReader(int files);
  void failStarts(int n);
  std::vector<int> pids();
  // At the process's normal end no reader is left behind; after any other end the lifeline
  // ends them.
  void endAll();

 private:
  readerPool() = default;
  doriziveze::common::Result<void> prepare();
  int freeSlot() const;
  doriziveze::common::Result<reader> spawn(int slot);
  void reapIdle();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<reader> idle_;
  std::vector<pid_t> pids_;
  bool slotUsed_[kMaxReaderSlots] = {};
  int running_ = 0;
  int max_ = 4;
  int filesPerReader_ = kFilesPerReader;
  int failStarts_ = 0;
  share* share_ = nullptr;
  int shareFd_ = -1, shareReadFd_ = -1, lifeRead_ = -1, lifeWrite_ = -1;
  size_t ceiling_ = 0;
  // No reader could be started: until retryAt_ a file that needs one is refused at once.
  bool outage_ = false;
  std::string outageError_;
  std::chrono::steady_clock::time_point retryAt_{};

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  int inside_ = 0;
  int aloneWaiting_ = 0;
  bool aloneInside_ = false;
};

}  // namespace textextract::readers
