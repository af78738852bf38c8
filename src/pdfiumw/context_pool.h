// The pool of independent MuPDF contexts behind pdfiumw. Internal to the package.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <time.h>
#include <mutex>
#include <string_view>
#include <vector>

#include <mupdf/fitz.h>

#include "doriziveze/common/result.h"
#include "pdfiumw/pdfiumw.h"

namespace pdfiumw {

// The allocation account of one context (its user pointer): what it holds against its bound,
// and whether the document at work ran out of memory or time. Made and freed with the context.
struct contextBudget {
  std::atomic<size_t> held{0};
  std::atomic<size_t> limit{0};
  std::atomic<bool> expired{false};   // the document's time is up: every allocation fails
  std::atomic<bool> refused{false};   // an allocation was refused, for memory or for time
  std::atomic<bool> crowded{false};   // one was refused because other documents held the memory
};

contextBudget& budgetOf(fz_context* ctx);

// The CPU time the calling thread has spent.
std::chrono::nanoseconds ThreadCpuTime();

// While it lives, the context works on a document for `cpu` more of the calling thread's CPU
// time: past it, one watchdog thread for the process aborts the cookie (the content
// interpreter checks it) and makes the context's allocations fail (decoders check nothing
// else), so MuPDF unwinds with an error. The thread's CPU time, not the wall clock, so that a
// loaded or stopped machine does not fail good documents.
class documentWatch {
 public:
  documentWatch(fz_context* ctx, fz_cookie* cookie, std::chrono::nanoseconds cpu);
  ~documentWatch();
  documentWatch(const documentWatch&) = delete;
  documentWatch& operator=(const documentWatch&) = delete;

 private:
  contextBudget* budget_;
};

class contextPool {
 public:
  // A waiter gives up when, for `wait`, no holder returned a context or finished a page.
  explicit contextPool(std::chrono::milliseconds wait = kPoolWait) : wait_(wait) {}
  // REQUIRES: every context acquired is released.
  ~contextPool();
  contextPool(const contextPool&) = delete;
  contextPool& operator=(const contextPool&) = delete;

  // Waits for a context; fails when no holder makes progress for the wait time.
  doriziveze::common::Result<fz_context*> acquire();
  void release(fz_context* ctx);
  // A holder finished a page: waiters keep waiting.
  void noteProgress();
  bool warmUp();
  void setMemory(size_t memory);
  std::chrono::milliseconds documentTime();
  size_t documentMemory();
  int busy();
  int total();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<fz_context*> idle_;
  int total_ = 0;
  uint64_t progress_ = 0;
  const std::chrono::milliseconds wait_;
  size_t memory_ = 0;
};

// The process's pool, which the functions of pdfiumw.h work with.
contextPool& pool();

// Extract() with the contexts of `contexts` (a test's own, with a wait of its own).
PdfText ExtractWith(contextPool& contexts, std::string_view pdf, const ImageSink* images,
                    std::chrono::milliseconds timeLimit);

// Counts `n` bytes held outside MuPDF (a page image's gray copy) in the shared account until
// the returned token goes; null, and counted as a crowded refusal, when the ceiling would pass.
std::shared_ptr<void> holdShared(size_t n);

// What the shared ceiling leaves beside what this process holds.
uint64_t sharedRoom();

// A fresh context with quiet warnings, the document handlers registered and an allocation
// account bounded by `memory`; null on failure.
fz_context* newQuietContext(size_t memory);
// Drops the context and its account.
void dropContext(fz_context* ctx);

}  // namespace pdfiumw
