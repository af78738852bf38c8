// The `serve` command: the web viewer on its local address, kWebAddress and kWebPort.
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/web_access.h"
#include "cmd/web_handlers.h"
#include "cmd/web_listener.h"
#include "cmd/web_router.h"
#include "strutil/log.h"
#include "textextract/textextract.h"
#include "tmplfuncs/query_params.h"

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

// The page the browser is opened on, which moves on to the address with the secret: a command
// line (the opener's, and that of a browser it starts) can be read by every user, a file in a
// folder of this user's own cannot. Set before the server answers; taken away once the secret
// has been used, or when the process ends on its fatal path.
std::string openerPage;
std::string openerFolder;  // made for the page, when there is no runtime folder to use
std::atomic<bool> openerRemoved{false};

void removeOpenerPage() {
  // The flag is lock-free, so this may also run in a signal handler.
  if (openerPage.empty() || openerRemoved.exchange(true)) return;
  ::unlink(openerPage.c_str());
  if (!openerFolder.empty()) ::rmdir(openerFolder.c_str());
}

// Ctrl+C, and the other signals that end the viewer, take the opened page with it. Only calls
// that are safe in a signal handler: the paths are set before it is installed.
void removeOnSignal(int sig) {
  removeOpenerPage();
  ::raise(sig);  // the handler was reset to the default, which now ends the process
}

void removeOnSignals() {
  struct sigaction sa {};
  sa.sa_handler = removeOnSignal;
  sa.sa_flags = SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

// Whether `dir` is a folder of this user's that no one else may enter or list.
bool privateFolder(const char* dir) {
  struct stat st{};
  return dir != nullptr && dir[0] == '/' && ::lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Writes the opener page (mode 0600) into the user's runtime folder, or into a fresh folder of
// mode 0700 under the temporary folder; its path, or "" when it cannot be written.
std::string writeOpenerPage(const std::string& url) {
  std::string dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); privateFolder(runtime)) {
    dir = runtime;
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velmorandi-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return "";
    dir = openerFolder = pattern;
  }
  const std::string path = dir + "/velmorandi-serve-" + std::to_string(::getpid()) + ".html";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (!openerFolder.empty()) ::rmdir(openerFolder.c_str());
    openerFolder.clear();
    return "";
  }
  const std::string page = MoveOnPage(url);
  const bool written = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
  ::close(fd);
  openerPage = path;
  if (!written) {
    removeOpenerPage();
    return "";
  }
  return path;
}

// Asks the desktop to open the viewer; whether it works is not checked (the printed address
// is always there).
void openBrowser(const std::string& url) {
  if (!hasDisplay()) return;
  const std::string page = writeOpenerPage(url);
  if (page.empty()) return;
  removeOnSignals();
  char opener[] = "xdg-open";
  std::string target = "file://" + tmplfuncs::PathEscape(page);  // every byte but letters, digits and "/-._~" escaped
  char* argv[] = {opener, target.data(), nullptr};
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

[[noreturn]] void serve(const Detectors& detectors, textextract::ReaderPool& readers) {
  t();  // a view that does not parse ends the process here, before anything listens
  static const std::string secret = NewWebSecret();
  // A rescan is no scan: no container budgets shared between rescans.
  static const scanOptions rescans{.detectors = detectors, .returnMatches = true, .readers = &readers};
  static const WebRouter routes = router(rescans, secret, removeOpenerPage);
  // Room for every rescan that may wait its turn and as many workers again for the other pages.
  WebListenerLimits limits;
  limits.workers = 2 * kMaxRescansAtOnce;
  static WebListener listener([](const httplib::Request& req, httplib::Response& res) { routes.Handle(req, res); },
                              limits);
  // Bound before anything is printed or opened: while another program holds the address, a
  // browser sent there would load that program's pages.
  errno = 0;
  if (!listener.Bind(kWebAddress, kWebPort)) {
    if (errno == EADDRINUSE) {
      strutil::Fatalf("listen tcp {}:{}: address already in use by another program", kWebAddress, kWebPort);
    }
    strutil::Fatalf("listen tcp {}:{}: {}", kWebAddress, kWebPort,
                    errno != 0 ? std::strerror(errno) : "cannot bind");
  }
  strutil::SetFatalCleanup(removeOpenerPage);
  const std::string url = "http://" + std::string(kWebAddress) + ":" + std::to_string(kWebPort) + "/?" +
                          std::string(kWebTokenParam) + "=" + secret;
  std::printf("Starting HTTP server on %s:%d\n", kWebAddress, kWebPort);
  std::printf("Ctrl + C to stop server\n");
  std::printf("Open the viewer at %s\n", url.c_str());
  std::fflush(stdout);
  // The socket listens already: what the browser asks waits for Run.
  openBrowser(url);
  listener.Run();
  strutil::Fatalf("http server on {}:{} stopped", kWebAddress, kWebPort);
}

}  // namespace

int runServe(const Args&) {
  // One allocator arena for the whole viewer, set before any thread allocates: what a rescan
  // took then goes back to the system after it (malloc_trim in web_handlers.cpp). With an
  // arena per thread, each rescan's blocks stayed in an arena of their own, and the viewer grew
  // by about what each rescan took (60 MB for a 15 MB file of addresses). The pages are bound by
  // the database, not by threads waiting on the allocator.
  mallopt(M_ARENA_MAX, 1);
  ensureDB(dbName);
  // Never destroyed: serve() does not return, and the listener's threads use them to the end;
  // when the process ends, the lifeline ends the readers.
  const auto detectors = Detectors::Load(Detectors::Use::rescan);
  textextract::ReaderPool readers;
  serve(*detectors, readers);
}

}  // namespace cmd
