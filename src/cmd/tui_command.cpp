// The root command: the terminal viewer over the files with the strongest findings.
#include <cstdio>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/scan_file.h"
#include "cmd/tui_model.h"
#include "cmd/tui_terminal.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"

namespace cmd {

int runRoot(const Args&) {
  ensureDB(dbName);
  const auto detectors = Detectors::Load(Detectors::Use::rescan);
  textextract::ReaderPool readers;
  const scanOptions rescans{.detectors = *detectors, .returnMatches = true, .readers = &readers};
  // The detail view's fresh look at one file. A failed scan still returns a record worth
  // showing, so its error is dropped; the result is never stored.
  auto st = runProgram(initialModel(), [&](const File& row) { return scanFile(row, rescans); });
  if (!st) {
    std::printf("Alas, there's been an error: %s", strutil::Escape(st.error().message()).c_str());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}

}  // namespace cmd
