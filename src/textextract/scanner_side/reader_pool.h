// The lifecycle of the reader processes: starting them, lending one to each file, taking it
// back, and retiring a reader that died, was killed, erred or has read its share of files.
// Internal to the package; the watch of one request is reader_watch.cpp's.
// Thread safety: every member may be called from any number of threads at once; the pool
// outlives every call.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "doriziveze/common/result.h"
#include "textextract/scanner_side/reader_log.h"
#include "textextract/scanner_side/reader_memory.h"
#include "textextract/reader_share.h"
#include "textextract/textextract.h"

namespace textextract::readers {

// A reader is replaced after this many files, so that heap damage one file did cannot fall
// on files long after it.
inline constexpr int kFilesPerReader = 5000;
// Or once it has spent this much CPU time in all: well below the kernel's own bound on a
// reader (kReaderCpuLimit), which a good file then never meets.
inline constexpr std::chrono::seconds kReaderCpuRecycle{3600};

// A prepared reader, which forks a child for each file: no file's result comes from a process
// that has read another file.
struct reader {
  pid_t pid = -1;
  int fd = -1;  // the scanner's end of the socket that the reader's children answer on, non-blocking
  int slot = -1;
  clockid_t cpu{};  // the CPU-time clock of the child at work on the file, once it is known
  int files = 0;    // read so far
  std::shared_ptr<readerLog> log;  // its standard error, relayed to the scanner's log
  int control = -1;  // the scanner's end of the prepared reader's own socket, non-blocking
  pid_t child = -1;  // the child at work on the file, until its end is known
  std::shared_ptr<memoryWatch> memory;  // what the kernel says the prepared reader holds
  uint64_t own = 0;       // what it held when it became ready, as each child starts with
  uint64_t idleHeld = 0;  // what its slot counts while it is idle: its own, as it was ready
};

// A reader that could not start because it could not be confined (it exited kNotConfined): no
// reader of this command will be, so the pool does not try again.
inline constexpr doriziveze::common::ErrorId kErrNotConfined{"the reader cannot be confined"};

// A reader's or a child's end as a wait status, for a message: "signal 9", "exit status 3".
std::string describeEnd(int status);

// What a reader's or a child's exit status says it lacked ("could not make a thread or a process it needs",
// "cannot be confined", "cannot read its memory statistics"): no fault of a file. None for any
// other end.
std::optional<std::string_view> lackedBy(int status);

// The CPU time the child at work has spent, all its threads; none once it cannot be read.
std::optional<std::chrono::nanoseconds> cpuTime(const reader& r);

// The time the main thread of process `pid`, which reads the file, has spent ready to run but
// waiting for a CPU, as the kernel's scheduler counts it; none when it cannot be read. A
// reader that waits so on a crowded machine is at work, not idle.
std::optional<std::chrono::nanoseconds> runQueueWait(pid_t pid);

class processPool {
 public:
  explicit processPool(const ReaderOptions& options);
  // Ends every reader of the pool and gives back what it holds.
  ~processPool();
  processPool(const processPool&) = delete;
  processPool& operator=(const processPool&) = delete;

  // The reader for one file, waiting as long as every reader is busy. A reader that cannot be
  // started is tried again after a back-off while other readers live; fails when none can
  // run at all, and from then on at once, but for one start tried again after each pause.
  doriziveze::common::Result<reader> acquire();
  // Takes back a reader that answered its request in good order; one that has read its share
  // of files is retired instead.
  void release(reader r);
  // Ends a reader that crashed or must not go on, and gives its memory and slot back; the
  // end of its process, as waitpid saw it (and its status, when asked).
  std::string retire(const reader& r, bool kill, int* status = nullptr);

  share::slot& slot(int i) { return share_->slots[i]; }
  bool overdrawn(int i) { return readers::overdrawn(*share_, i); }
  // What the idle readers but the one at `slot` held when they came back: all the others hold
  // while a file is read alone.
  uint64_t heldByIdle(int slot);
  // Whether the slots now hold so much that a document of `memory` bytes would not fit
  // beside them: a document crowded out then is read alone;
  // one crowded out while the others held little is not.
  bool othersCrowd(uint64_t memory);

  // One file at a time alone holds every reader's memory; the others wait for it. A file
  // refused memory that other documents held is read again that way. A file to be read alone
  // waits for the others at most `most`: false, and it is not in, when they took longer.
  bool enter(bool alone, std::chrono::nanoseconds most = std::chrono::nanoseconds::max());
  void leave(bool alone);
  // For tests: how many readings alone have entered so far.
  int readingsAlone();

  // The engine time and memory one document may take, and the OCR times, as the options set
  // them: zero for the defaults, which readers::boundsFor fills in.
  std::chrono::milliseconds documentTime() const { return documentTime_; }
  uint64_t documentMemory() const { return documentMemory_; }
  std::chrono::nanoseconds ocrImageTime() const { return ocrImageTime_; }
  std::chrono::nanoseconds ocrDocumentTime() const { return ocrDocumentTime_; }
  // Where the kernel's OOM kills are counted.
  const std::string& oomCountFile() const { return oomCountFile_; }

  std::vector<int> pids();
  // Ends every reader now.
  void endAll();

 private:
  doriziveze::common::Result<void> prepare();
  int freeSlot() const;
  doriziveze::common::Result<reader> spawn(int slot);
  void reapIdle();
  // Why an idle reader must be ended because its slot's count moved since it came back; empty
  // when it did not.
  std::string slotMoved(const reader& r) const;

  const int max_;
  const int filesPerReader_;
  const size_t ceiling_;
  const std::chrono::milliseconds documentTime_;
  const uint64_t documentMemory_;
  const std::chrono::nanoseconds ocrImageTime_, ocrDocumentTime_;
  const std::string oomCountFile_;
  const int startAttempts_;
  const std::chrono::milliseconds startBackOff_;
  const std::function<doriziveze::common::Result<void>()> beforeStart_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<reader> idle_;
  std::vector<pid_t> pids_;
  bool slotUsed_[kMaxReaderSlots] = {};
  int running_ = 0;
  share* share_ = nullptr;
  int shareFd_ = -1, shareReadFd_ = -1, lifeRead_ = -1, lifeWrite_ = -1;
  // No reader could be started: until retryAt_ a file that needs one is refused at once.
  bool outage_ = false;
  std::string outageError_;
  std::chrono::steady_clock::time_point retryAt_{};
  std::chrono::milliseconds pause_{0};
  // The watcher of idle readers, and the pipe whose write end wakes it to end.
  std::thread reaper_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  bool ending_ = false;

  std::mutex gateMu_;
  std::condition_variable gateCv_;
  int inside_ = 0;
  int aloneWaiting_ = 0;
  bool aloneInside_ = false;
  int alonesEntered_ = 0;
};

}  // namespace textextract::readers
