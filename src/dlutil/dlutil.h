// Shared libraries opened at run time: the big ones only some commands need (OCR, mail) are
// loaded on first use rather than linked, which keeps every other command's start-up short.
// Thread safety: a Library is filled once (callers guard it with std::call_once) and then only
// read.
#pragma once

#include <string>

namespace dlutil {

// A library opened by its soname; it stays loaded for the life of the process, as objects it
// made may outlive any user.
class Library {
 public:
  explicit Library(const char* soname);

  // Sets `fn` to the symbol `name` (typed by the caller, e.g. decltype(&g_mime_init)), or to
  // null, which Failure() then names.
  template <typename F>
  void Resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(symbol(name));
  }

  // Why the library or one of the resolved symbols is missing; empty when all were found.
  const std::string& Failure() const { return failure_; }

 private:
  void* symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string failure_;
};

}  // namespace dlutil
