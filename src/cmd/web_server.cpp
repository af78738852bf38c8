// The `serve` command: the web viewer on its local address, kWebAddress and kWebPort.
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/web_handlers.h"
#include "cmd/web_listener.h"
#include "cmd/web_router.h"
#include "strutil/log.h"

extern char** environ;

namespace cmd {
namespace {


bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

// Asks the desktop to open the root page; whether it works is not checked.
void openBrowser() {
  if (!hasDisplay()) return;
  char opener[] = "xdg-open";
  char url[64];
  std::snprintf(url, sizeof url, "http://%s:%d/", kWebAddress, kWebPort);
  char* argv[] = {opener, url, nullptr};
  // The program ignores SIGPIPE; the opener, a script, gets the default a shell expects.
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return;
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, opener, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return;
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

[[noreturn]] void serve() {
  std::printf("Starting HTTP server on %s:%d\n", kWebAddress, kWebPort);
  std::printf("Ctrl + C to stop server\n");
  std::fflush(stdout);
  openBrowser();

  t();  // a view that does not parse ends the process here, before anything listens
  static const WebRouter routes = router();
  // Room for every rescan that may wait its turn and as many workers again for the other pages.
  WebListenerLimits limits;
  limits.workers = 2 * kMaxRescansAtOnce;
  static WebListener listener([](const httplib::Request& req, httplib::Response& res) { routes.Handle(req, res); },
                              limits);
  errno = 0;
  if (!listener.Bind(kWebAddress, kWebPort)) {
    strutil::Fatalf("listen tcp {}:{}: {}", kWebAddress, kWebPort,
                    errno != 0 ? std::strerror(errno) : "cannot bind");
  }
  listener.Run();
  strutil::Fatalf("http server on {}:{} stopped", kWebAddress, kWebPort);
}

}  // namespace

int runServe(const Args&) {
  ensureDB(dbName);
  ensureAHOMatcher();
  serve();
}

}  // namespace cmd
