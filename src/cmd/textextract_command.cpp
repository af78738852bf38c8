// The `textextract` command: prints the text of one file of an extractable content type, escaped
// when it goes to a terminal.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "cmd/commands.h"
#include "cmd/db.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
#include "fileutil/regular_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"

namespace cmd {

int runTextextract(const Args& args) {
  ensureDB(dbName);
  if (args.empty() || args[0].empty()) {
    std::printf("must specify path to extract text from\n");
    return 1;
  }
  auto abs = fileutil::AbsPath(args[0]);
  if (!abs) {
    strutil::Logf("{}", abs.error().message());
    return 1;
  }
  // A FIFO or a device would block the extractor's open or never end.
  if (auto size = fileutil::CheckRegularFile(*abs); !size) {
    strutil::Logf("{}", size.error().message());
    return 1;
  }
  std::string m = fileutil::mimeTypeAtPath(*abs);
  if (!textextract::SupportsMimeType(m)) {
    strutil::Logf("unsupported mimetype for text extraction {}", m);
    return 1;
  }
  textextract::ReaderPool readers;
  textextract::FileText t = textextract::FromFile(*abs, &readers);
  // A PDF whose own-engine text failed still prints the rest of its text.
  if (t.status || !t.text.empty()) {
    // A terminal gets line ends and tab stops as they are and every other rune of the escape
    // set escaped, since the text comes from the file and could set the terminal's title or
    // clipboard; a pipe or a file gets the text as extracted.
    if (::isatty(STDOUT_FILENO) == 1) t.text = strutil::EscapeLines(t.text, true);
    std::fwrite(t.text.data(), 1, t.text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (!t.status) {
    strutil::Logf("{}", t.status.error().message());
    return 1;
  }
  return 0;
}

}  // namespace cmd
