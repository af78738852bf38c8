#include "cmd/devlistener.h"

#include <httplib.h>

#include <thread>

#include "strutil/log.h"

namespace cmd {

bool startDevListener(std::string_view version) {
  if (version != "dev") return false;
  std::thread([] {
    // Lives for the rest of the process, like the thread that serves it.
    static httplib::Server server;
    if (!server.listen("127.0.0.1", 6060)) {
      strutil::Logf("listen tcp 127.0.0.1:6060: the diagnostic listener could not bind or stopped");
    }
  }).detach();
  return true;
}

}  // namespace cmd
