// The `scanfile` command: one file (its scan times and problems stored), every member of one
// ZIP archive, or the messages of one mailbox, printed as JSON.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cmd/app_sets.h"
#include "cmd/commands.h"
#include "cmd/db.h"
#include "cmd/detectors_setup.h"
#include "cmd/file_json.h"
#include "cmd/mbox.h"
#include "cmd/scan_file.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
#include "fileutil/regular_file.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "ziputil/zip_enumerate.h"

namespace cmd {

namespace {

void printJSON(const std::vector<File>& files) {
  std::string out = FilesToJSON(files);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void mboxScanner(const std::string& absFile, const std::string& fileExt) {
  strutil::Logf("reading file {} with ext {}", strutil::Quote(absFile), strutil::Quote(fileExt));
  const scanOptions options{true};
  std::vector<File> out;
  auto err = readMbox(absFile, [&](MailMessage&& m) {
    File item;
    item.ParentPath = absFile;
    File body = scanBytes(m.html.data, item, options);
    if (body.ExactMatches > 0) {
      body.Path = m.subject;
      out.push_back(std::move(body));
    }
    for (auto& a : m.attachments) {
      File att = item;
      att.MimeType = fileutil::DetectContentType(a.data);
      att = scanBytes(a.data, std::move(att), options);
      if (att.ExactMatches > 0) {
        att.Path = m.subject + "::" + a.fileName;
        out.push_back(std::move(att));
      }
    }
  });
  if (err) {
    if (!err->opened) strutil::Fatalf("{}", err->message);
    std::printf("Oops, something went wrong!%s", err->message.c_str());
    std::fflush(stdout);
    return;
  }
  printJSON(out);
}

int runScanfile(const Args& args) {
  if (args.empty() || args[0].empty()) {
    std::printf("must specify path to scan\n");
    return 1;
  }
  auto abs = fileutil::AbsPath(args[0]);
  if (!abs) strutil::Fatalf("{}", abs.error().message());
  // Before anything opens it (the mailbox and archive readers too): a FIFO would block the
  // open and a device would never end.
  auto size = fileutil::CheckRegularFile(*abs);
  if (!size) {
    strutil::Logf("{}", size.error().message());
    return 1;
  }
  ensureDB(dbName);
  ensureAHOMatcher();
  ensureScanSetup();
  std::string ext = fileutil::LowerExt(*abs);
  const scanOptions options{true};

  if (containerExtensions.Has(ext)) {
    if (ext == ".mbox") mboxScanner(*abs, ext);
    return 0;
  }
  if (archiveExtensions.Has(ext)) {
    auto members = ziputil::FileEnumerate(*abs);
    if (!members) strutil::Fatalf("{}", members.error().message());
    std::vector<File> out;
    for (const auto& [name, m] : *members) {
      File f;
      f.Path = *abs + "::" + name;
      f.ParentPath = *abs;
      f.Size = m.size;
      f.Extension = fileutil::LowerExt(name);
      strutil::Logf("scanning {}", strutil::Quote(f.Path));
      int64_t started = nowMillis();
      File r = scanFile(std::move(f), options);
      r.ScanStartedAt = started;
      r.ScanFinishedAt = nowMillis();
      out.push_back(std::move(r));
    }
    printJSON(out);
    return 0;
  }

  File f;
  f.Path = *abs;
  f.Size = *size;
  f.Extension = ext;
  strutil::Logf("scanning {}", strutil::Quote(f.Path));
  int64_t started = nowMillis();
  File r = scanFile(std::move(f), options);
  int64_t finished = nowMillis();
  {
    auto conn = db().Acquire();
    if (!conn) strutil::Fatalf("{}", conn.error().message());
    auto up = (*conn)->Run("update files set scan_started_at=?, scan_finished_at=?, results=? where path = ?",
                           {started, finished, r.Results, r.Path});
    if (!up) strutil::Fatalf("{}", up.error().message());
  }
  printJSON({r});
  return 0;
}

}  // namespace cmd
