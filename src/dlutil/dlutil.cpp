#include "dlutil/dlutil.h"

#include <dlfcn.h>

namespace dlutil {

Library::Library(const char* soname) : soname_(soname) {
  // Local binding keeps the library's symbols from deciding lookups for later libraries.
  handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    failure_ = "cannot load " + soname_ + ": " + (why != nullptr ? why : "unknown error");
  }
}

void* Library::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* p = dlsym(handle_, name);
  if (p == nullptr && failure_.empty()) failure_ = soname_ + " lacks " + name;
  return p;
}

}  // namespace dlutil
