// The pool of independent MuPDF contexts behind pdfiumw. Internal to the package.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "doriziveze/common/result.h"

extern "C" {
typedef struct fz_context fz_context;
}

namespace pdfiumw {

class contextPool {
 public:
  // Waits for a context; fails when no holder makes progress for the wait time.
  doriziveze::common::Result<fz_context*> acquire();
  void release(fz_context* ctx);
  // A holder finished a page: waiters keep waiting.
  void noteProgress();
  bool warmUp();
  void setWait(std::chrono::milliseconds wait);
  int busy();
  int total();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<fz_context*> idle_;
  int total_ = 0;
  uint64_t progress_ = 0;
  std::chrono::milliseconds wait_{0};
};

contextPool& pool();

// A fresh context with quiet warnings and the document handlers registered; null on failure.
fz_context* newQuietContext();

}  // namespace pdfiumw
