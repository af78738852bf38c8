// What the tests of `velmorandi serve` share: the secret it prints, and a stand-in for the
// desktop's opener that records what the viewer asks it to open and whether the viewer listened
// by then.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../read_file.h"
#include "program.h"

namespace e2e {

inline constexpr const char* kViewerURL = "Open the viewer at http://127.0.0.1:8080/?token=";

// The secret in the address `serve` printed to `out`, "" while there is none.
inline std::string PrintedSecret(const std::filesystem::path& out) {
  const std::string text = ReadWholeFile(out);
  const size_t at = text.find(kViewerURL);
  if (at == std::string::npos) return "";
  std::string secret = text.substr(at + std::string(kViewerURL).size(), 64);
  return secret.size() == 64 ? secret : "";
}

// How to start `serve` in `dir` so that it finds a display and, as its opener, a script in
// dir/bin that writes to dir/opened.txt the argument it was given and a second line, "listening"
// when 127.0.0.1:8080 took a connection at that moment, else "closed".
inline Launch WithRecordingOpener(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "bin");
  const std::filesystem::path script = dir / "bin" / "xdg-open";
  {
    std::ofstream out(script);
    out << "#!/bin/bash\n"
           "if (exec 3<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then up=listening; else up=closed; fi\n"
           "printf '%s\\n%s\\n' \"$1\" \"$up\" > '"
        << (dir / "opened.tmp").string() << "'\nmv '" << (dir / "opened.tmp").string() << "' '"
        << (dir / "opened.txt").string() << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  Launch how;
  const char* path = std::getenv("PATH");
  how.env = {"DISPLAY=:57", "PATH=" + (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};
  how.unset = {"WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};
  return how;
}

}  // namespace e2e
