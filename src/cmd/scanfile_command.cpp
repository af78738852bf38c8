// The `scanfile` command: one file (its scan times and problems stored), every member of one
// ZIP archive, or the messages of one mailbox, printed as JSON.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmd/app_sets.h"
#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/enumerate.h"
#include "cmd/file_json.h"
#include "cmd/mbox.h"
#include "cmd/scan_file.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
#include "fileutil/regular_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "textextract/textextract.h"
#include "ziputil/zip_enumerate.h"

namespace cmd {

namespace {

void printJSON(const std::vector<File>& files) {
  std::string out = FilesToJSON(files);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// A file whose reader crashed or was stopped fails the command after its output is printed.
int statusOf(const std::vector<File>& files) {
  for (const auto& f : files) {
    if (readerStopped(f) || f.Unread()) return 1;
  }
  return 0;
}

}  // namespace

// Prints the mailbox's items with exact-match hits; the command's exit status.
int mboxScanner(const std::string& absFile, const std::string& fileExt, const Detectors& detectors) {
  strutil::Logf("reading file {} with ext {}", strutil::Quote(absFile), strutil::Quote(fileExt));
  textextract::ReaderPool readers;
  textextract::ContainerBudgets budgets;
  const scanOptions options{
      .detectors = detectors, .returnMatches = true, .followLink = false, .readers = &readers, .budgets = &budgets};
  std::vector<File> out;
  int status = 0;
  auto err = readMbox(absFile, [&](MailMessage&& m) {
    File item;
    item.ParentPath = absFile;
    item.Path = m.subject;  // names the message in log lines; kept in the output
    File body = scanBytes(m.html.data, item, options);
    if (readerStopped(body) || body.Unread()) status = 1;
    if (body.ExactMatches > 0) {
      body.Path = m.subject;
      out.push_back(std::move(body));
    }
    for (auto& a : m.attachments) {
      File att = item;
      att.Path = m.subject + "::" + a.fileName;
      att.MimeType = fileutil::DetectContentType(a.data);
      att = scanBytes(a.data, std::move(att), options);
      if (readerStopped(att) || att.Unread()) status = 1;
      if (att.ExactMatches > 0) {
        att.Path = m.subject + "::" + a.fileName;
        out.push_back(std::move(att));
      }
    }
  });
  if (err) {
    if (!err->opened) strutil::Fatalf("{}", err->message);
    std::printf("Oops, something went wrong!%s", strutil::Escape(err->message).c_str());
    std::fflush(stdout);
    return status;
  }
  printJSON(out);
  return status;
}

int runScanfile(const Args& args) {
  if (args.empty() || args[0].empty()) {
    std::printf("must specify path to scan\n");
    return 1;
  }
  auto abs = fileutil::AbsPath(args[0]);
  if (!abs) strutil::Fatalf("{}", abs.error().message());
  // Resolved once, as enumeration resolves its root: the file is then opened with no link
  // followed anywhere in its path, so the file read is the one the user named even when a
  // folder on the way is swapped for a link meanwhile, and its row is the one enumeration made.
  if (char* real = ::realpath(abs->c_str(), nullptr); real != nullptr) {
    *abs = real;
    std::free(real);
  }
  // Before anything opens it (the mailbox and archive readers too): a FIFO would block the
  // open and a device would never end.
  auto size = fileutil::CheckRegularFile(*abs);
  if (!size) {
    strutil::Logf("{}", size.error().message());
    return 1;
  }
  DB& d = ensureDB(dbName);
  const auto detectors = Detectors::Load(Detectors::Use::scan);
  std::string ext = fileutil::LowerExt(*abs);
  if (containerExtensions.Has(ext)) {
    if (ext == ".mbox") return mboxScanner(*abs, ext, *detectors);  // with readers of its own
    return 0;
  }
  textextract::ReaderPool readers;
  textextract::ContainerBudgets budgets;  // the archive's members share one
  const scanOptions options{
      .detectors = *detectors, .returnMatches = true, .followLink = false, .readers = &readers, .budgets = &budgets};
  if (archiveExtensions.Has(ext)) {
    auto listing = ziputil::ListArchive(*abs);
    if (!listing) {
      strutil::Fatalf("couldn't open ZIP file {}: {}", strutil::Quote(*abs), listing.error().message());
    }
    std::vector<File> out;
    // Members refused: the archive's own record says so, before the members that were read.
    if (std::string problems = listing->Problems(); !problems.empty()) {
      logArchiveProblems(*abs, problems);
      out.push_back(archiveProblemRecord(*abs, *size, std::move(problems)));
    }
    for (const auto& [name, m] : listing->members) {
      File f;
      f.Path = *abs + "::" + name;
      f.ParentPath = *abs;
      f.Size = m.size;
      f.Extension = fileutil::LowerExt(ziputil::OwnName(name, m));
      strutil::Logf("scanning {}", strutil::Quote(f.Path));
      int64_t started = nowMillis();
      File r = scanFile(std::move(f), options);
      r.ScanStartedAt = started;
      r.ScanFinishedAt = nowMillis();
      out.push_back(std::move(r));
    }
    printJSON(out);
    return statusOf(out);
  }

  File f;
  f.Path = *abs;
  f.Size = *size;
  f.Extension = ext;
  strutil::Logf("scanning {}", strutil::Quote(f.Path));
  int64_t started = nowMillis();
  File r = scanFile(std::move(f), options);
  int64_t finished = nowMillis();
  // A file not read for want of a resource keeps its row unscanned.
  if (r.Unread()) {
    printJSON({r});
    return 1;
  }
  {
    auto conn = d.Acquire();
    if (!conn) strutil::Fatalf("{}", conn.error().message());
    auto up = (*conn)->Run("update files set scan_started_at=?, scan_finished_at=?, results=? where path = ?",
                           {started, finished, r.Results, r.Path});
    if (!up) strutil::Fatalf("{}", up.error().message());
  }
  printJSON({r});
  return readerStopped(r) ? 1 : 0;
}

}  // namespace cmd
