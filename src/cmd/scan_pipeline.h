// The `scan` command's pipeline: random batches of unscanned rows, each scanned by a pool of
// worker threads fed one record at a time (the members of one archive one after another),
// with one collector writing results in transactions of up to 250 records (or what is
// pending every 30 seconds).
// Thread safety: one scan per process; the pipeline's threads share only its queues.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "cmd/file.h"

namespace cmd {

class DB;

inline constexpr size_t kBatchRows = 10000;
inline constexpr size_t kResultQueue = 250;
inline constexpr size_t kWriteBatch = 250;
inline constexpr std::chrono::milliseconds kCollectorTick{30000};

// Logical processors available to the process, and the worker count: at least 4.
int availableProcessors();
int numWorkers();

// The order the workers take a batch's records in: the batch's order, except that the files
// a reader likely reads come after all others, and that among each the members of each
// archive follow one another (files outside archives first).
std::vector<size_t> archiveGroupedOrder(const std::vector<File>& files);

// Scans a recorded file with `options` (its detectors, PDFs and images by its readers, a
// container's members within its budgets) and stamps both scan times.
File scanTimed(File file, const scanOptions& options);

// One worker step: prints "scanning %q", then scanTimed.
File doWork(File file, const scanOptions& options);

// Starts a thread running `fn`; none when the system cannot make one now (a process limit).
std::optional<std::thread> startThread(std::function<void()> fn);

struct pipelineConfig {
  int workers = 4;
  std::chrono::milliseconds tick = kCollectorTick;
  std::function<File(File)> work;  // a worker step, doWork with the command's options
  std::function<void(const std::vector<File>&)> write;  // one transaction
  // Given each record not read for want of a resource (File::Reading::unread), which is not written.
  std::function<void(const File&)> setAside;
  // How the pipeline's threads are made; a thread that cannot be made is done without (the
  // scan goes on with the workers it has, or in the calling thread).
  std::function<std::optional<std::thread>(std::function<void()>)> start = startThread;
};

// Scans one batch and returns when every result of it is written; the collector writes on
// the calling thread.
void concurrentScan(const std::vector<File>& files, const pipelineConfig& config);
// The scan's own: the workers scan with `options` (its readers, within its budgets), and the
// collector writes into `d`.
void concurrentScan(const std::vector<File>& files, DB& d, const scanOptions& options,
                    const std::function<void(const File&)>& setAside);

// Run after each committed write of `scan` with the number of writes so far in the process.
// None in the program users run; the tests' own build of it sets one to stop a scan at a point
// they know.
inline void (*afterScanWrite)(int64_t writes) = nullptr;

// The batch loop: takes random batches of up to 10000 unscanned, unskipped rows under the scan
// limit (textextract::kMaxScanBytes) and hands each to scanBatch, until no such row is left. A row still unscanned after its
// batch (set aside for want of a resource, or its update matched nothing: another program
// changed or wrote it) is left out of every later batch, so no row is handed out twice in one
// run. Returns how many rows were left so;
// query failures are fatal.
size_t scanBatches(DB& d, const std::function<void(const std::vector<File>&)>& scanBatch);

// Prints the three counts of the files table of `d`.
void showProgress(DB& d);

}  // namespace cmd
