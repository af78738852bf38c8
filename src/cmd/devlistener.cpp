#include "cmd/devlistener.h"

#include <httplib.h>

#include <system_error>
#include <thread>

#include "strutil/log.h"

namespace cmd {

bool startDevListener(std::string_view version) {
  if (version != "dev") return false;
  try {
    std::thread([] {
      // Lives for the rest of the process, like the thread that serves it. One developer asks
      // it at a time: two threads serve, not a thread for every core that a scan's readers
      // and workers may need under a process limit.
      static httplib::Server server;
      server.new_task_queue = [] { return new httplib::ThreadPool(2); };
      try {
        if (!server.listen("127.0.0.1", 6060)) {
          strutil::Logf("listen tcp 127.0.0.1:6060: the diagnostic listener could not bind or stopped");
        }
      } catch (const std::system_error& e) {
        strutil::Logf("the diagnostic listener stopped: {}", e.what());
      }
    }).detach();
  } catch (const std::system_error& e) {
    strutil::Logf("the diagnostic listener did not start: {}", e.what());
    return false;
  }
  return true;
}

}  // namespace cmd
