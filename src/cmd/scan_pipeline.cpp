#include "cmd/scan_pipeline.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/devlistener.h"
#include "cmd/enumerate.h"
#include "cmd/scan_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"

namespace cmd {

namespace {

// A closable queue with a fixed room, the shape of a Go channel.
template <class T>
class queue {
 public:
  explicit queue(size_t room) : room_(room) {}
  void send(T v) {
    std::unique_lock<std::mutex> lk(mu_);
    notFull_.wait(lk, [&] { return q_.size() < room_; });
    q_.push_back(std::move(v));
    notEmpty_.notify_one();
  }
  void close() {
    std::lock_guard<std::mutex> lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }
  enum class got { item, closed, timeout };
  // Waits until a value is waiting, the queue is closed and empty, or the deadline; then
  // takes up to max waiting values at once (appended to out, in order), so that a busy
  // receiver pays one lock and at most one wake-up for many values.
  got receiveSome(std::vector<T>& out, size_t max, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lk(mu_);
    if (!notEmpty_.wait_until(lk, deadline, [&] { return !q_.empty() || closed_; })) {
      return got::timeout;
    }
    if (q_.empty()) return got::closed;
    for (size_t n = 0; n < max && !q_.empty(); ++n) {
      out.push_back(std::move(q_.front()));
      q_.pop_front();
    }
    notFull_.notify_all();
    return got::item;
  }

 private:
  std::mutex mu_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> q_;
  size_t room_;
  bool closed_ = false;
};

// The batch, with each row's id; rows handed out before in this run and still unscanned (the
// JSON list bound second) are left out. Files of the scan bound (bound first) or more are never
// scanned.
const char* const kBatchQuery =
    "select path, extension, parent_path, rowid\n"
    "  from files\n"
    "  where scan_started_at is null\n"
    "  and size < ?1\n"
    "  and skip=0\n"
    "  and rowid not in (select value from json_each(?2))\n"
    "  order by RANDOM()\n"
    "  limit 10000";
// Which of the rows listed the batch query would still select.
const char* const kStillUnscanned =
    "select rowid from files\n"
    "  where rowid in (select value from json_each(?2))\n"
    "  and scan_started_at is null\n"
    "  and size < ?1\n"
    "  and skip=0";

std::string jsonList(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

// What the last thread that could not be made failed with, for the log.
std::string& lastThreadError() {
  static thread_local std::string e;
  return e;
}

int64_t countOf(DB& d, const char* sql) {
  auto conn = d.Acquire();
  if (!conn) strutil::Fatalf("{}", conn.error().message());
  auto n = (*conn)->QueryInt(sql);
  if (!n) strutil::Fatalf("{}", n.error().message());
  return n->value_or(0);
}

}  // namespace

int availableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int numWorkers() { return std::max(availableProcessors(), 4); }

std::vector<size_t> archiveGroupedOrder(const std::vector<File>& files) {
  std::vector<size_t> order(files.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The files that need no reader go first, archive by archive, and then those that do: a
  // reader held up (by a file that took it over, say) then holds up no file that never needed
  // one, at the cost of a second opening of an archive that holds both.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const bool ra = textextract::LikelyReadByReader(files[a].Extension);
    const bool rb = textextract::LikelyReadByReader(files[b].Extension);
    return std::tie(ra, files[a].ParentPath) < std::tie(rb, files[b].ParentPath);
  });
  return order;
}

File scanTimed(File file, const scanOptions& options) {
  const int64_t started = nowMillis();
  File r = scanFile(std::move(file), options);
  r.ScanStartedAt = started;
  r.ScanFinishedAt = nowMillis();
  return r;
}

File doWork(File file, const scanOptions& options) {
  std::string line = "scanning " + strutil::Quote(file.Path) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return scanTimed(std::move(file), options);
}

std::optional<std::thread> startThread(std::function<void()> fn) {
  try {
    return std::thread(std::move(fn));
  } catch (const std::system_error& e) {
    lastThreadError() = e.what();
    return std::nullopt;
  }
}

void concurrentScan(const std::vector<File>& files, const pipelineConfig& config) {
  queue<File> results(kResultQueue);
  // Freeing a batch of written records took about a tenth of the collector's time, and the
  // collector (the one database writer) sets the pace of the scan: a thread of its own frees
  // them. Its room keeps at most two batches waiting. Without that thread the collector frees
  // them itself.
  queue<std::vector<File>> written(2);
  std::optional<std::thread> freer = config.start([&] {
    std::vector<std::vector<File>> got;
    for (;;) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
      if (written.receiveSome(got, 1, deadline) == queue<std::vector<File>>::got::closed) break;
      got.clear();
    }
  });

  // The collector's pending list: records not read for want of a resource are set aside, not
  // written.
  std::vector<File> pending;
  pending.reserve(kWriteBatch);
  auto flush = [&] {
    if (pending.empty()) return;
    config.write(pending);
    if (freer) {
      written.send(std::exchange(pending, {}));
    } else {
      pending.clear();
    }
    pending.reserve(kWriteBatch);
  };
  auto take = [&](File&& f) {
    if (!f.Unread()) {
      pending.push_back(std::move(f));
    } else if (config.setAside) {
      config.setAside(f);
    }
  };

  // The workers take the batch's records from a shared cursor, each record only when a
  // worker is free to scan it: the hand-off of a queue without room, without a producer task
  // and a wake-up on both sides for every record. The members of one archive are handed out
  // one after another, so each worker opens and lists an archive once per batch (twice when it
  // holds files for readers and others) and reads its members through that opening, however
  // many archives the batch holds.
  const std::vector<size_t> order = archiveGroupedOrder(files);
  std::atomic<size_t> next{0};
  std::atomic<int> working{0};
  std::vector<std::thread> workers;
  // The last worker to finish closes the results; the count is raised before each start, so
  // a quick worker cannot close them while others are still to come.
  working = 1;
  for (int i = 0; i < config.workers; ++i) {
    ++working;
    auto w = config.start([&] {
      for (size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
        results.send(config.work(File(files[order[at]])));
      }
      if (--working == 0) results.close();
    });
    if (!w) {
      --working;
      break;
    }
    workers.push_back(std::move(*w));
  }
  if (static_cast<int>(workers.size()) < config.workers) {
    strutil::Logf("WARN: started {} of {} workers: {}", workers.size(), config.workers, lastThreadError());
  }
  if (--working == 0) results.close();

  // Where the collector's results come from: the workers' queue, or, when no worker thread
  // could be made, this thread's own scan of the next record.
  size_t scannedHere = 0;
  auto receive = [&](std::vector<File>& got, size_t max, std::chrono::steady_clock::time_point deadline) {
    if (!workers.empty()) return results.receiveSome(got, max, deadline);
    if (scannedHere == order.size()) return queue<File>::got::closed;
    got.push_back(config.work(File(files[order[scannedHere++]])));
    return queue<File>::got::item;
  };

  // The collector.
  std::vector<File> got;
  auto nextTick = std::chrono::steady_clock::now() + config.tick;
  while (true) {
    // Never more than fill the pending list: writes still cover exactly 250 records.
    got.clear();
    auto r = receive(got, kWriteBatch - pending.size(), nextTick);
    if (r == queue<File>::got::closed) break;
    if (r == queue<File>::got::timeout) {
      flush();
      nextTick += config.tick;
      continue;
    }
    for (auto& f : got) take(std::move(f));
    // A steady stream of results never lets the wait run out, so the tick is also checked
    // here: pending results are committed at least once per tick however busy the workers.
    auto now = std::chrono::steady_clock::now();
    if (pending.size() >= kWriteBatch || now >= nextTick) flush();
    while (nextTick <= now) nextTick += config.tick;
  }
  flush();
  for (auto& w : workers) w.join();
  written.close();
  if (freer) freer->join();
}

void concurrentScan(const std::vector<File>& files, DB& d, const scanOptions& options,
                    const std::function<void(const File&)>& setAside) {
  pipelineConfig config;
  config.workers = numWorkers();
  config.work = [&](File f) { return doWork(std::move(f), options); };
  config.setAside = setAside;
  BackgroundCheckpoints checkpoints(d);
  config.write = [&](const std::vector<File>& batch) {
    if (auto r = bulkInsertFiles(d, batch); !r) strutil::Fatalf("{}", r.error().message());
    checkpoints.Poke();
    if (afterScanWrite != nullptr) {
      static std::atomic<int64_t> writes{0};
      afterScanWrite(++writes);
    }
  };
  concurrentScan(files, config);
}

size_t scanBatches(DB& d, const std::function<void(const std::vector<File>&)>& scanBatch) {
  auto lease = d.Acquire();
  if (!lease) strutil::Fatalf("{}", lease.error().message());
  auto batchQuery = (*lease)->Prepare(kBatchQuery);
  if (!batchQuery) strutil::Fatalf("{}", batchQuery.error().message());
  auto stillUnscanned = (*lease)->Prepare(kStillUnscanned);
  if (!stillUnscanned) strutil::Fatalf("{}", stillUnscanned.error().message());
  // Rows a batch did not finish: whatever they hold, none is handed out twice in one run, so a
  // row that cannot be finished cannot keep the loop going.
  std::vector<int64_t> left;
  while (true) {
    std::vector<File> batch;
    std::vector<int64_t> ids;
    if (auto b = batchQuery->Bind({textextract::kMaxScanBytes, jsonList(left)}); !b) strutil::Fatalf("{}", b.error().message());
    for (;;) {
      auto row = batchQuery->Step();
      if (!row) strutil::Fatalf("{}", row.error().message());
      if (!*row) break;
      batch.push_back(FileFromRow(*batchQuery));
      ids.push_back(batchQuery->Int64(3));
    }
    batchQuery->Reset();
    if (batch.empty()) return left.size();
    scanBatch(batch);
    if (auto b = stillUnscanned->Bind({textextract::kMaxScanBytes, jsonList(ids)}); !b) strutil::Fatalf("{}", b.error().message());
    for (;;) {
      auto row = stillUnscanned->Step();
      if (!row) strutil::Fatalf("{}", row.error().message());
      if (!*row) break;
      left.push_back(stillUnscanned->Int64(0));
    }
    stillUnscanned->Reset();
  }
}

void showProgress(DB& d) {
  int64_t all = countOf(d, "select count(*) as cnt from files");
  int64_t unscanned = countOf(d, "select count(*) as cnt from files where scan_started_at is null");
  int64_t skipped = countOf(d, "select count(*) as cnt from files where skip is true");
  std::printf("%lld files found, %lld unscanned files, %lld files to skip.\nStarting file scan...\n",
              static_cast<long long>(all), static_cast<long long>(unscanned),
              static_cast<long long>(skipped));
  std::fflush(stdout);
}

int runScan(const Args& args) {
  // A mistyped root must not pass for an empty tree.
  if (!args.empty() && !args[0].empty() && !rootUsable(args[0])) return 1;
  DB& d = ensureDB(dbName);
  const auto detectors = Detectors::Load(Detectors::Use::scan);
  startDevListener();
  int cpus = availableProcessors();
  std::printf("Number of CPU cores available: %d\n", cpus);
  std::printf("Starting scan with %d workers.\n", numWorkers());
  std::fflush(stdout);
  if (!args.empty() && !args[0].empty()) (void)enumerateFiles(d, args[0]);
  showProgress(d);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  // Files not read for want of a resource stay unscanned for the next scan (the batch loop
  // takes no row twice in one run); the reasons are counted for the closing line.
  textextract::ReaderPool readers;
  // The members of one container share its time over the whole scan, whichever batch holds them.
  textextract::ContainerBudgets budgets;
  const scanOptions options{
      .detectors = *detectors, .returnMatches = true, .followLink = false, .readers = &readers, .budgets = &budgets};
  std::unordered_set<std::string> setAside;
  std::map<std::string, size_t> why;
  const auto aside = [&](const File& f) {
    if (setAside.insert(f.Path).second) ++why[f.Read.why];
  };
  const size_t left = scanBatches(d, [&](const std::vector<File>& batch) {
    concurrentScan(batch, d, options, aside);
    std::fflush(stdout);
  });
  truncateLogAfterWrites(d);
  std::fflush(stdout);
  if (left == 0 && setAside.empty()) return 0;
  if (!setAside.empty()) {
    std::string reasons;
    for (const auto& [reason, n] : why) {
      reasons += fmt::format("{}{} ({} files)", reasons.empty() ? "" : "; ", reason, n);
    }
    strutil::Logf("{} files were not read for want of a resource and are left for the next scan: {}",
                  setAside.size(), reasons);
  }
  // Rows whose scan was written and still read as unscanned: another program changed them.
  const size_t unwritten = left > setAside.size() ? left - setAside.size() : 0;
  if (unwritten == 1) {
    strutil::Logf("scan: 1 file is still unscanned after its scan; it is left for the next scan");
  } else if (unwritten > 1) {
    strutil::Logf("scan: {} files are still unscanned after their scan; they are left for the next scan", unwritten);
  }
  return 1;
}

}  // namespace cmd
