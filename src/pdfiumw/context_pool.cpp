#include "pdfiumw/context_pool.h"

#include <mupdf/fitz.h>

#include "doriziveze/common/logger.h"
#include "pdfiumw/pdfiumw.h"

namespace pdfiumw {

namespace {

// MuPDF's diagnostics are about the file, not for the user's terminal: they go to the PDF
// engine's quiet logger. No exception may leave a callback MuPDF calls.
void warningSink(void*, const char* message) noexcept {
  try {
    doriziveze::common::Log.Warning("mupdf: {}", message != nullptr ? message : "");
  } catch (...) {
  }
}

void errorSink(void*, const char* message) noexcept {
  try {
    doriziveze::common::Log.Error("mupdf: {}", message != nullptr ? message : "");
  } catch (...) {
  }
}

}  // namespace

fz_context* newQuietContext() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, kContextStore);
  if (ctx == nullptr) return nullptr;
  fz_set_warning_callback(ctx, warningSink, nullptr);
  fz_set_error_callback(ctx, errorSink, nullptr);
  int ok = 1;
  fz_var(ok);
  fz_try(ctx) { fz_register_document_handlers(ctx); }
  fz_catch(ctx) { ok = 0; }
  if (!ok) {
    fz_drop_context(ctx);
    return nullptr;
  }
  return ctx;
}

contextPool& pool() {
  static contextPool* p = new contextPool();  // lives until the process ends
  return *p;
}

void contextPool::setWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> lk(mu_);
  wait_ = wait.count() > 0 ? wait : std::chrono::milliseconds(0);
}

bool contextPool::warmUp() {
  std::unique_lock<std::mutex> lk(mu_);
  if (total_ > 0) return true;
  fz_context* ctx = newQuietContext();
  if (ctx == nullptr) return false;
  idle_.push_back(ctx);
  ++total_;
  return true;
}

doriziveze::common::Result<fz_context*> contextPool::acquire() {
  std::unique_lock<std::mutex> lk(mu_);
  while (true) {
    if (!idle_.empty()) {
      fz_context* ctx = idle_.back();
      idle_.pop_back();
      return ctx;
    }
    if (total_ < kMaxContexts) {
      ++total_;
      lk.unlock();
      fz_context* ctx = newQuietContext();
      if (ctx != nullptr) return ctx;
      lk.lock();
      --total_;
      cv_.notify_all();
      return doriziveze::common::Error("cannot create a PDF engine context");
    }
    uint64_t seen = progress_;
    auto wait = wait_.count() > 0 ? wait_ : kPoolWait;
    bool moved = cv_.wait_for(lk, wait, [&] {
      return !idle_.empty() || total_ < kMaxContexts || progress_ != seen;
    });
    if (!moved) return doriziveze::common::Error(kErrPoolStuck);
  }
}

void contextPool::release(fz_context* ctx) {
  std::lock_guard<std::mutex> lk(mu_);
  ++progress_;
  if (static_cast<int>(idle_.size()) >= kMaxIdleContexts) {
    fz_drop_context(ctx);
    --total_;
  } else {
    // Forget cached objects of the last document so an idle context holds little memory.
    fz_empty_store(ctx);
    idle_.push_back(ctx);
  }
  cv_.notify_all();
}

void contextPool::noteProgress() {
  std::lock_guard<std::mutex> lk(mu_);
  ++progress_;
  cv_.notify_all();
}

int contextPool::busy() {
  std::lock_guard<std::mutex> lk(mu_);
  return total_ - static_cast<int>(idle_.size());
}

int contextPool::total() {
  std::lock_guard<std::mutex> lk(mu_);
  return total_;
}

}  // namespace pdfiumw
