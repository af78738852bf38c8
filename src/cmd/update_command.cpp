// The `update` command: the self-update with this build's endpoint, trust store, release key
// and size cap.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cmd/commands.h"
#include "cmd/update_app.h"
#include "strutil/log.h"

#ifndef VELMORANDI_UPDATE_HOST
#error "VELMORANDI_UPDATE_HOST is set by src/cmd/update.cmake"
#endif
#ifndef VELMORANDI_UPDATE_PUBLIC_KEY
#error "VELMORANDI_UPDATE_PUBLIC_KEY is set by src/cmd/update.cmake"
#endif
#ifndef VELMORANDI_UPDATE_MAX_BYTES
#error "VELMORANDI_UPDATE_MAX_BYTES is set by src/cmd/update.cmake"
#endif

namespace cmd {

namespace {

// Debian's ca-certificates bundle: the system trust store.
constexpr const char* kSystemTrustStore = "/etc/ssl/certs/ca-certificates.crt";

// The kernel's link names the file itself, so a start through a symbolic link or the search path
// still finds the executable to replace.
std::string runningExecutable() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a longer path without an error, so a completely filled buffer counts as failure:
  // 4095 bytes is the longest path accepted.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) {
    strutil::Fatalf("cannot find the running executable: {}", std::strerror(errno));
  }
  // readlink adds no terminator; the count alone marks where the path ends.
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace

int runUpdate(const Args&) {
  UpdateSource source;
  source.endpoint = VELMORANDI_UPDATE_HOST;
  source.trustAnchor = kSystemTrustStore;
  source.publicKeyHex = VELMORANDI_UPDATE_PUBLIC_KEY;
  source.maxBytes = VELMORANDI_UPDATE_MAX_BYTES;
  source.exePath = runningExecutable();
  source.downloadDeadline = kUpdateDownloadDeadline;
  // An archive without a program member, or one that matches, is also success and exits with 0.
  if (auto st = updateTheApp(source); !st) strutil::Fatalf("{}", st.error().message());
  return 0;
}

}  // namespace cmd
