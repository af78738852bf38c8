#include "cmd/enumerate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "cmd/app_sets.h"
#include "cmd/commands.h"
#include "cmd/scan_file.h"
#include "fileutil/content_type.h"
#include "fileutil/path.h"
#include "strutil/log.h"
#include "strutil/quote.h"
#include "ziputil/zip_enumerate.h"

namespace cmd {

namespace {

constexpr const char* kInsertFile =
    "insert into files (path, size, extension, skip) values (?, ?, ?, ?) on conflict (path) do nothing";
constexpr const char* kInsertMember =
    "insert into files (path, size, extension, skip, parent_path) values (?, ?, ?, ?, ?) "
    "on conflict (path) do nothing";
constexpr const char* kInsertArchive =
    "insert into files (path, size, extension, mime_type, results, scan_started_at, scan_finished_at, skip) "
    "values (?, ?, ?, ?, ?, ?, ?, ?) on conflict (path) do nothing";
constexpr const char* kParentOf = "select parent_path from files where path = ?";

bool HasIgnoredPrefix(const std::string& base) {
  static const std::vector<std::string> prefixes = baseFilenamePrefixIgnore.List();
  for (const std::string& prefix : prefixes) {
    if (base.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// One folder entry with what the walk needs of its file information.
struct Entry {
  std::string name;
  mode_t mode = 0;
  off_t size = 0;
  FileIdentity id;
  int statErrno = 0;  // non-zero: the information could not be read
};

// The entries of a folder in byte order of their names, without "." and "..". Information
// is read relative to the open folder (no path walk per entry); entries whose type the folder
// already gives as a link, pipe, socket or device need none. A folder that cannot be opened or
// read is logged; whatever entries it gave are still returned.
std::vector<Entry> ReadEntries(const std::string& dir) {
  std::vector<Entry> entries;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    strutil::Logf("couldn't read folder {}: {}", strutil::Quote(dir), std::strerror(errno));
    return entries;
  }
  const int fd = dirfd(d);
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (!e) {
      if (errno != 0) strutil::Logf("couldn't read folder {}: {}", strutil::Quote(dir), std::strerror(errno));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    Entry en;
    en.name = e->d_name;
    switch (e->d_type) {
      case DT_DIR: en.mode = S_IFDIR; break;
      case DT_LNK: en.mode = S_IFLNK; break;
      case DT_FIFO: en.mode = S_IFIFO; break;
      case DT_SOCK: en.mode = S_IFSOCK; break;
      case DT_CHR: en.mode = S_IFCHR; break;
      case DT_BLK: en.mode = S_IFBLK; break;
      default: {
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          en.statErrno = errno;
        } else {
          en.mode = st.st_mode;
          en.size = st.st_size;
          en.id = {st.st_dev, st.st_ino};
        }
      }
    }
    entries.push_back(std::move(en));
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

class Walker {
 public:
  // `skipped`: files never recorded, the database's own among them.
  Walker(Conn& conn, Statement& file, Statement& member, Statement& archive, Statement& parentOf,
         std::vector<FileIdentity> skipped)
      : conn_(conn), file_(file), member_(member), archive_(archive), parentOf_(parentOf),
        skipped_(std::move(skipped)) {}

  // Walks depth first in lexical order without following links met in the tree; the root
  // itself is followed when it is one, as the user named it (as find -H does). An explicit
  // stack keeps deep trees off the call stack. Returns the first file-row insert failure,
  // which ends it.
  Result<void> Walk(const std::string& root, const std::string& absRoot) {
    struct stat st {};
    if (stat(root.c_str(), &st) != 0) {  // a missing root yields no entry
      strutil::Logf("couldn't read file information of {}: {}", strutil::Quote(root), std::strerror(errno));
      return {};
    }
    if (!S_ISDIR(st.st_mode)) {
      if (!S_ISREG(st.st_mode) || Skipped({st.st_dev, st.st_ino})) return {};
      return Visit(root, absRoot, fileutil::Base(absRoot), st.st_size);
    }

    struct Level {
      std::string path, abs;
      std::vector<Entry> entries;
      size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({root, absRoot, ReadEntries(root)});
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.next >= top.entries.size()) {
        stack.pop_back();
        continue;
      }
      const Entry& en = top.entries[top.next++];
      std::string path = Join(top.path, en.name);
      std::string abs = Join(top.abs, en.name);
      if (en.statErrno != 0) {
        strutil::Logf("couldn't read file information of {}: {}", strutil::Quote(path), std::strerror(en.statErrno));
        continue;
      }
      if (S_ISDIR(en.mode)) {
        std::vector<Entry> entries = ReadEntries(path);
        stack.push_back({std::move(path), std::move(abs), std::move(entries)});  // invalidates `top`
        continue;
      }
      if (!S_ISREG(en.mode) || Skipped(en.id)) continue;
      if (auto r = Visit(path, abs, en.name, en.size); !r) return r;
    }
    return {};
  }

  // The members of the archives met, once every file of the walk has its row: a file whose
  // name reads as an archive's path, "::" and a member name, is always the one recorded.
  void RecordArchives() {
    for (const auto& a : archives_) RecordMembers(a.abs, a.base, a.size);
    archives_.clear();
    archivePaths_.clear();
  }

  int64_t count() const { return count_; }

 private:
  bool Skipped(const FileIdentity& id) const {
    return std::find(skipped_.begin(), skipped_.end(), id) != skipped_.end();
  }

  // One regular file: its row, or the rows of its members when it is an archive.
  Result<void> Visit(const std::string& path, const std::string& abs, const std::string& base, off_t size) {
    if (abs.empty()) {
      strutil::Logf("couldn't form the absolute path of {}", strutil::Quote(path));
      return {};
    }
    ++count_;
    const std::string ext = fileutil::LowerExt(abs);
    if (!archiveExtensions.Has(ext)) {
      auto r = file_.Run({abs, static_cast<int64_t>(size), ext, HasIgnoredPrefix(base)});
      if (!r) {
        strutil::Logf("couldn't record {}: {}", strutil::Quote(abs), r.error().message());
        return r.error();
      }
      return {};
    }
    archives_.push_back({abs, base, size});
    archivePaths_.insert(abs);
    return {};
  }

  void RecordMembers(const std::string& abs, const std::string& base, off_t size) {
    auto listing = ziputil::ListArchive(abs);
    if (!listing) {
      strutil::Logf("couldn't open ZIP file {}: {}", strutil::Quote(abs), listing.error().message());
      RecordArchive(abs, base, size, "zip: " + listing.error().message());
      return;
    }
    for (const auto& [name, m] : listing->members) {
      const std::string memberPath = abs + "::" + name;
      // An archive is a file of the tree too, and its row (when it has problems) its own.
      if (archivePaths_.count(memberPath) != 0) {
        listing->unrecorded.push_back(name);
        continue;
      }
      auto r = member_.Run({memberPath, m.size, fileutil::LowerExt(ziputil::OwnName(name, m)), false, abs});
      if (!r) {
        strutil::Logf("couldn't record {}: {}", strutil::Quote(memberPath), r.error().message());
      } else if (conn_.Changes() == 0 && !RecordedAsMemberOf(memberPath, abs)) {
        listing->unrecorded.push_back(name);
      }
    }
    if (std::string problems = listing->Problems(); !problems.empty()) {
      logArchiveProblems(abs, problems);
      RecordArchive(abs, base, size, std::move(problems));
    }
  }

  // Whether the row that holds `path` is a member of `archive` (from an earlier enumeration)
  // rather than another file or another archive's member.
  bool RecordedAsMemberOf(const std::string& path, const std::string& archive) {
    bool same = false;
    if (parentOf_.Bind({path})) {
      auto row = parentOf_.Step();
      same = row && *row && parentOf_.TextView(0) == archive;
    }
    parentOf_.Reset();
    return same;
  }

  // The archive's own row, which otherwise it never gets, so the viewers and the report show
  // what was not read.
  void RecordArchive(const std::string& abs, const std::string& base, off_t size, std::string problems) {
    File f = archiveProblemRecord(abs, static_cast<uint64_t>(size), std::move(problems));
    auto r = archive_.Run({f.Path, f.Size, f.Extension, f.MimeType, f.Results, f.ScanStartedAt,
                           f.ScanFinishedAt, HasIgnoredPrefix(base)});
    if (!r) strutil::Logf("couldn't record {}: {}", strutil::Quote(abs), r.error().message());
  }

  struct archiveFile {
    std::string abs, base;
    off_t size = 0;
  };

  Conn& conn_;
  Statement& file_;
  Statement& member_;
  Statement& archive_;
  Statement& parentOf_;
  const std::vector<FileIdentity> skipped_;
  std::vector<archiveFile> archives_;  // met in the walk, their members recorded after it
  std::unordered_set<std::string> archivePaths_;
  int64_t count_ = 0;
};

}  // namespace

Result<int64_t> enumerateFilesInto(DB& d, const std::string& rootPath) {
  if (rootPath.empty()) strutil::Logf("WARN: scan path not specified, using current directory");
  const std::string root = rootPath.empty() ? std::string(".") : rootPath;
  std::printf("Enumerating files at path %s\n", strutil::Escape(root).c_str());
  std::fflush(stdout);

  // The root's absolute form is formed once, with every link on the way resolved; entries
  // below it extend it by their names, which contain no separators, dot elements or links,
  // so the result stays clean and holds no link: the scan opens each path with no link
  // followed anywhere, and a root named through a link (itself or a folder on the way) is
  // recorded as the place it names.
  std::string absRoot;
  if (char* real = ::realpath(root.c_str(), nullptr); real != nullptr) {
    absRoot = real;
    std::free(real);
  } else if (auto abs = fileutil::AbsPath(root); abs) {
    absRoot = *abs;  // no such root: the walk says so and yields nothing
  } else {
    strutil::Logf("couldn't form the absolute path of {}: {}", strutil::Quote(root), abs.error().message());
  }

  auto lease = d.Acquire();
  if (!lease) return lease.error();
  Conn& c = **lease;
  // IMMEDIATE: wait for another writer under the busy timeout before the walk starts.
  if (auto r = c.Exec("BEGIN IMMEDIATE"); !r) return Error::Wrap(r.error(), "begin enumeration");
  auto file = c.Prepare(kInsertFile);
  auto member = c.Prepare(kInsertMember);
  auto archive = c.Prepare(kInsertArchive);
  auto parentOf = c.Prepare(kParentOf);
  if (!file || !member || !archive || !parentOf) {
    (void)c.Exec("ROLLBACK");
    return !file ? file.error() : !member ? member.error() : !archive ? archive.error() : parentOf.error();
  }
  // The database's files change while they would be read and hold the findings themselves.
  Walker w(c, *file, *member, *archive, *parentOf, d.OwnFiles());
  if (!absRoot.empty()) {
    if (auto r = w.Walk(root, absRoot); !r) strutil::Logf("enumeration stopped: {}", r.error().message());
    w.RecordArchives();
  }
  file->Reset();
  member->Reset();
  archive->Reset();
  parentOf->Reset();
  if (auto r = c.Exec("COMMIT"); !r) return Error::Wrap(r.error(), "commit enumeration");
  return w.count();
}

File archiveProblemRecord(const std::string& absPath, uint64_t size, std::string problems) {
  File f;
  f.Path = absPath;
  f.Size = size;
  f.Extension = fileutil::LowerExt(absPath);
  f.MimeType = std::string(fileutil::MediaTypeOnly(fileutil::contentTypeAtPath(absPath)));
  f.Results = std::move(problems);
  f.ScanStartedAt = nowMillis();
  f.ScanFinishedAt = f.ScanStartedAt;
  f.MatchesMap();  // printed as no matches, as every scanned record is
  return f;
}

void logArchiveProblems(const std::string& absPath, const std::string& problems) {
  size_t at = 0;
  while (at < problems.size()) {
    size_t end = problems.find('\n', at);
    if (end == std::string::npos) end = problems.size();
    strutil::Logf("ZIP file {}: {}", strutil::Quote(absPath), std::string_view(problems).substr(at, end - at));
    at = end + 1;
  }
}

int64_t enumerateFiles(DB& d, const std::string& rootPath) {
  auto n = enumerateFilesInto(d, rootPath);
  if (!n) strutil::Fatalf("{}", n.error().message());
  return *n;
}

bool rootUsable(const std::string& rootPath) {
  struct stat st {};
  bool ok = stat(rootPath.c_str(), &st) == 0;  // a link as the root is followed, as the walk does
  // A root folder that cannot be opened would be passed over like an unreadable folder below
  // it, and the run would report an empty tree as success.
  if (ok && S_ISDIR(st.st_mode)) {
    DIR* d = opendir(rootPath.c_str());
    ok = d != nullptr;
    if (d) closedir(d);
  }
  if (ok) return true;
  std::fprintf(stderr, "cannot read path %s: %s\n", strutil::Quote(rootPath).c_str(), std::strerror(errno));
  return false;
}

int runEnumerate(const Args& args) {
  if (args.empty()) {
    std::printf("must specify path to enumerate\n");
    return 1;
  }
  // A mistyped root must not pass for an empty tree.
  if (!rootUsable(args[0])) return 1;
  std::printf("Enumerating files at path %s\n", strutil::Quote(args[0]).c_str());
  std::fflush(stdout);
  DB& d = ensureDB(dbName);
  const int64_t n = enumerateFiles(d, args[0]);
  truncateLogAfterWrites(d);
  std::printf("%lld files enumerated\n", static_cast<long long>(n));
  return 0;
}

}  // namespace cmd
