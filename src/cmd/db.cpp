#include "cmd/db.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "fileutil/regular_file.h"
#include "strutil/log.h"

namespace cmd {

namespace {
// Why the guard refused the last open on this thread, for the error SQLite gives, which says
// only "unable to open database file" or "disk I/O error".
thread_local std::string guardRefusal;

// The error SQLite gave, or why the guard refused the open behind it.
std::string WithRefusal(std::string sqliteMessage) {
  if (guardRefusal.empty()) return sqliteMessage;
  std::string why;
  why.swap(guardRefusal);
  return why;
}
}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

static Error StmtError(sqlite3_stmt* st, std::string_view what) {
  sqlite3* h = sqlite3_db_handle(st);
  return Error(std::string(what) + ": " + WithRefusal(sqlite3_errmsg(h)));
}

Result<void> Statement::Bind(const std::vector<SqlValue>& values) {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  const int n = sqlite3_bind_parameter_count(st_);
  if (static_cast<size_t>(n) != values.size()) {
    return Error("bind: statement takes " + std::to_string(n) + " parameters, got " +
                 std::to_string(values.size()));
  }
  for (int i = 0; i < n; ++i) {
    const SqlValue& v = values[static_cast<size_t>(i)];
    int rc = SQLITE_OK;
    switch (v.kind) {
      case SqlValue::Kind::Null: rc = sqlite3_bind_null(st_, i + 1); break;
      case SqlValue::Kind::Int: rc = sqlite3_bind_int64(st_, i + 1, v.i); break;
      case SqlValue::Kind::Real: rc = sqlite3_bind_double(st_, i + 1, v.d); break;
      case SqlValue::Kind::Text:
        rc = sqlite3_bind_text64(st_, i + 1, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    if (rc != SQLITE_OK) return StmtError(st_, "bind");
  }
  return {};
}

Result<bool> Statement::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = StmtError(st_, "step");
  sqlite3_reset(st_);
  return e;
}

Result<void> Statement::Run(const std::vector<SqlValue>& values) {
  if (!values.empty() || sqlite3_bind_parameter_count(st_) > 0) {
    if (auto r = Bind(values); !r) return r.error();
  } else {
    sqlite3_reset(st_);
  }
  for (;;) {
    auto r = Step();
    if (!r) return r.error();
    if (!*r) break;
  }
  sqlite3_reset(st_);
  return {};
}

void Statement::Reset() { sqlite3_reset(st_); }
int Statement::ColumnCount() const { return sqlite3_column_count(st_); }
std::string Statement::ColumnName(int col) const {
  const char* n = sqlite3_column_name(st_, col);
  return n ? n : "";
}
bool Statement::IsNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
int64_t Statement::Int64(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::Double(int col) const { return sqlite3_column_double(st_, col); }
std::string Statement::Text(int col) const { return std::string(TextView(col)); }

std::string_view Statement::TextView(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  if (!p) return {};
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

// ---- Conn ----

// A database a DB opened: SQLite's name of it, the name the user knows it by, its folder held
// open and the identity of the file that was checked.
struct GuardedDatabase {
  std::string full, shown, base;
  int dirfd = -1;  // closed with the last holder: an open on another thread may hold it still
  FileIdentity main;
  bool othersFilesStay = false;  // a sticky folder of another's, where another's file cannot be moved
  GuardedDatabase() = default;
  GuardedDatabase(const GuardedDatabase&) = delete;
  GuardedDatabase& operator=(const GuardedDatabase&) = delete;
  ~GuardedDatabase() {
    if (dirfd >= 0) ::close(dirfd);
  }
};

namespace {

constexpr const char* kOwnFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

std::mutex guardedMu;
std::vector<std::shared_ptr<const GuardedDatabase>> guardedDatabases;
int (*sqliteOpen)(const char*, int, int) = nullptr;

std::optional<Error> RefusalOf(const std::string& name, const struct stat& st, bool othersFilesStay);

// SQLite's own open(2) for every file of its unix VFS. The files of a database a DB opened are
// opened here relative to its folder, no link followed: the database only when it is the very
// file that was checked (the same device and inode, never made anew), each companion only when
// it is the user's alone, one this makes owner-only. Anything else is refused before SQLite
// reads or writes a byte of it; so a swap of the database for a link or for another user's file,
// at any moment, and a journal another user put in a shared folder, are never used.
int GuardedOpen(const char* path, int flags, int mode) {
  std::shared_ptr<const GuardedDatabase> g;
  std::string suffix;
  if (path != nullptr) {
    std::lock_guard<std::mutex> lock(guardedMu);
    const std::string_view p(path);
    // The newest first: a database opened again after its file was made anew is that file.
    for (auto it = guardedDatabases.rbegin(); it != guardedDatabases.rend(); ++it) {
      const auto& each = *it;
      if (!p.starts_with(each->full)) continue;
      const std::string_view rest = p.substr(each->full.size());
      for (const char* s : kOwnFileSuffixes) {
        if (rest == s) {
          g = each;
          suffix = s;
        }
      }
      if (g) break;
    }
  }
  if (!g) return sqliteOpen(path, flags, mode);
  const bool isMain = suffix.empty();
  const std::string name = g->base + suffix;
  const std::string shown = g->shown + suffix;
  auto refuse = [&](std::string why, int fd) {
    if (fd >= 0) ::close(fd);
    guardRefusal = std::move(why);
    errno = EACCES;
    return -1;
  };
  const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const bool mustMake = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  int fd = -1;
  bool made = false;
  // Opened if it is there, else made: a file another user put there meanwhile is not taken
  // for one this process made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!mustMake) {
      fd = ::openat(g->dirfd, name.c_str(), base);
      if (fd >= 0 || errno != ENOENT) break;
      if (isMain) {
        return refuse(fmt::format("{}: {} was removed since this command opened it", kErrReplaced.text, shown), -1);
      }
      if ((flags & O_CREAT) == 0) return -1;
    }
    fd = ::openat(g->dirfd, name.c_str(), base | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      made = true;
      break;
    }
    if (errno != EEXIST || mustMake) break;
  }
  if (fd < 0) {
    if (errno == ELOOP) return refuse(fmt::format("{}: {} is a symbolic link", kErrNotOurDatabase.text, shown), -1);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(fmt::format("stat {}: {}", shown, std::strerror(errno)), fd);
  if (made) {
    // Whatever the umask or the database's own mode: the log holds the findings too.
    if (::fchmod(fd, 0600) != 0) return refuse(fmt::format("chmod {}: {}", shown, std::strerror(errno)), fd);
    st.st_mode = (st.st_mode & ~07777) | 0600;
  }
  if (auto why = RefusalOf(shown, st, g->othersFilesStay)) return refuse(why->message(), fd);
  if (isMain && FileIdentity{st.st_dev, st.st_ino} != g->main) {
    return refuse(fmt::format("{}: {} is no longer the file this command opened: it was replaced meanwhile",
                              kErrReplaced.text, shown),
                  fd);
  }
  if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return refuse(fmt::format("open {}: {}", shown, std::strerror(errno)), fd);
  }
  return fd;
}

// Memory statistics put a global lock on every allocation; they must be off before SQLite
// initialises, and SQLite's open is replaced before its first file, so this runs before the
// first connection of the process.
void ConfigureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3 || vfs->xGetSystemCall == nullptr) {
      strutil::Fatalf("SQLite has no unix file layer whose open can be checked");
    }
    sqliteOpen = reinterpret_cast<int (*)(const char*, int, int)>(vfs->xGetSystemCall(vfs, "open"));
    if (sqliteOpen == nullptr ||
        vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&GuardedOpen)) != SQLITE_OK) {
      strutil::Fatalf("SQLite's open cannot be checked");
    }
  });
}


}  // namespace

constexpr int kBusyTimeoutMs = 5000;

namespace {

// Turned on before the first statement, so not even the schema's parse runs without them.
Result<void> SetDefences(sqlite3* h) {
  struct Setting {
    int op, value;
    const char* what;
  };
  static const Setting kSettings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "untrusted schema"},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "triggers off"},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0, "views off"},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading off"},
  };
  for (const Setting& s : kSettings) {
    int now = -1;
    if (sqlite3_db_config(h, s.op, s.value, &now) != SQLITE_OK || now != s.value) {
      return Error(std::string("set ") + s.what + ": " + sqlite3_errmsg(h));
    }
  }
  return {};
}

Result<sqlite3*> OpenHandle(const std::string& path, int flags) {
  ConfigureSqliteOnce();
  guardRefusal.clear();
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close(h);
    if (!guardRefusal.empty()) return Error(WithRefusal(""));
    return Error("open " + path + ": " + msg);
  }
  if (auto r = SetDefences(h); !r) {
    sqlite3_close(h);
    return Error::Wrap(r.error(), "open " + path);
  }
  sqlite3_busy_timeout(h, kBusyTimeoutMs);
  sqlite3_extended_result_codes(h, 1);
  return h;
}

}  // namespace

Result<std::unique_ptr<Conn>> Conn::OpenWritable(const std::string& path, int flags) {
  auto h = OpenHandle(path, SQLITE_OPEN_READWRITE | flags);
  if (!h) return h.error();
  std::unique_ptr<Conn> c(new Conn(*h));
  // journal_mode answers with a row; a read-only file keeps its mode, which is not fatal here.
  // Exec gives the guard's reason when it refused the log or its index.
  if (auto r = c->Exec("PRAGMA journal_mode=WAL"); !r) return Error::Wrap(r.error(), "set WAL journal of " + path);
  // In WAL mode NORMAL still never corrupts the file; it spares one fsync per commit, which
  // otherwise dominates the scan's batch writes. A power cut may lose the last batches, and
  // those files are simply scanned again.
  if (auto r = c->Exec("PRAGMA synchronous=NORMAL"); !r) {
    return Error::Wrap(r.error(), "set synchronous mode of " + path);
  }
  return c;
}

Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path) { return OpenWritable(path, SQLITE_OPEN_CREATE); }

Result<std::unique_ptr<Conn>> Conn::OpenExisting(const std::string& path) {
  return OpenWritable(path, SQLITE_OPEN_NOFOLLOW);
}

Result<std::unique_ptr<Conn>> Conn::OpenReadOnly(const std::string& path) {
  auto h = OpenHandle(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW);
  if (!h) return h.error();
  return std::unique_ptr<Conn>(new Conn(*h));
}

Conn::~Conn() {
  if (db_) sqlite3_close_v2(db_);
}

Error Conn::LastError(std::string_view what) const {
  return Error(std::string(what) + ": " + WithRefusal(sqlite3_errmsg(db_)));
}

Result<void> Conn::Exec(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = WithRefusal(err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    return Error(msg);
  }
  return {};
}

Result<Statement> Conn::Prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return LastError("prepare");
  if (!st) return Error("prepare: empty statement");
  return Statement(st);
}

Result<void> Conn::Run(std::string_view sql, const std::vector<SqlValue>& values) {
  auto st = Prepare(sql);
  if (!st) return st.error();
  return st->Run(values);
}

Result<std::optional<int64_t>> Conn::QueryInt(std::string_view sql, const std::vector<SqlValue>& values) {
  auto st = Prepare(sql);
  if (!st) return st.error();
  if (auto b = st->Bind(values); !b) return b.error();
  auto row = st->Step();
  if (!row) return row.error();
  if (!*row || st->IsNull(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(st->Int64(0));
}

int64_t Conn::Changes() const { return sqlite3_changes64(db_); }

Result<bool> Conn::CheckpointAndTruncateLog() {
  // PASSIVE copies what it can without blocking; TRUNCATE would block other writers while it
  // copies and wait for readers, so it runs after, with no busy wait: when another connection
  // is busy it stops and answers BUSY, and the log is emptied another time.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) return LastError("checkpoint");
  sqlite3_busy_timeout(db_, 0);
  rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if ((rc & 0xff) == SQLITE_BUSY) return false;
  if (rc != SQLITE_OK) return LastError("checkpoint and truncate the log");
  return true;
}

// ---- DB ----

namespace {

void AddIdentities(const std::string& path, std::vector<FileIdentity>& out) {
  for (const char* suffix : kOwnFileSuffixes) {
    struct stat st {};
    if (::stat((path + suffix).c_str(), &st) != 0) continue;
    const FileIdentity id{st.st_dev, st.st_ino};
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
}

using fileutil::UserName;

// The database holds every finding in clear text, and SQLite uses whatever it finds under
// these names: it waits for ever on a FIFO, fails with "disk I/O error" on a folder, plays a
// rollback journal into the database, and follows a link. So the database and each of its
// companions is absent, or a regular file of the user running the command that no one else may
// read or write: a file another user made or can reach would hand them the findings, or feed
// the scan their rows. `othersFilesStay`: the folder is a sticky one of another's, where the
// user cannot move another's file away.
std::optional<Error> RefusalOf(const std::string& name, const struct stat& st, bool othersFilesStay) {
  if (!S_ISREG(st.st_mode)) {
    return Error(kErrNotOurDatabase,
                 std::string(kErrNotOurDatabase.text) + ": " + name + " is " + fileutil::KindOfFile(st.st_mode));
  }
  const uid_t me = ::geteuid();
  const unsigned mode = st.st_mode & 07777;
  if (st.st_uid != me) {
    const std::string what =
        othersFilesStay
            ? fmt::format("in a shared folder with the sticky bit (as /tmp) nobody but its owner can move or "
                          "remove {}, and velmorandi writes into no file of another's: run velmorandi in a folder "
                          "of your own",
                          name)
            : fmt::format("run velmorandi in a folder of your own, or move {} away", name);
    return Error(kErrNotYours, fmt::format("{}: {} belongs to {}, not to you, {}, mode {:04o}: its owner may read "
                                           "or change what is written there; {}",
                                           kErrNotYours.text, name, UserName(st.st_uid), UserName(me), mode, what));
  }
  if ((mode & 077) != 0) {
    return Error(kErrNotYours, fmt::format("{}: {} belongs to you, {}, but its mode {:04o} lets others read or "
                                           "write it: if it holds nothing of anyone else, make it yours alone "
                                           "(chmod 600 {}), or move it away",
                                           kErrNotYours.text, name, UserName(me), mode, name));
  }
  return std::nullopt;
}

// Checked before SQLite opens anything; lstat neither opens, nor waits, nor follows.
Result<void> RefuseFilesNotTheUsers(const std::string& path, bool othersFilesStay) {
  for (const char* suffix : kOwnFileSuffixes) {
    const std::string name = path + suffix;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Error("stat " + name + ": " + std::strerror(errno));
    }
    if (auto refused = RefusalOf(name, st, othersFilesStay)) return *refused;
  }
  return {};
}

// Whether a user other than `me` is in the group, by its member list or as their own group.
bool GroupHasOthers(gid_t gid, uid_t me) {
  std::string myName;
  {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(me, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) myName = found->pw_name;
  }
  std::vector<char> buf(1 << 14);
  struct group gr {};
  struct group* found = nullptr;
  int rc;
  while ((rc = ::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 24)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0) return true;  // a group that cannot be read is taken as shared
  if (found != nullptr) {
    for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
      if (myName != *m) return true;
    }
  }
  bool others = false;
  ::setpwent();
  for (;;) {
    struct passwd pw {};
    struct passwd* next = nullptr;
    char pwbuf[4096];
    if (::getpwent_r(&pw, pwbuf, sizeof pwbuf, &next) != 0 || next == nullptr) break;
    if (pw.pw_gid == gid && pw.pw_uid != me) {
      others = true;
      break;
    }
  }
  ::endpwent();
  return others;
}

// The folder the database lives in, held open, as SQLite will name it, and whether another's
// file there stays where it is.
struct DatabaseFolder {
  int fd = -1;
  std::string full;  // with every link resolved, as SQLite resolves it
  bool othersFilesStay = false;
};

// The database's folder must be one where no one else can rename, replace or remove the
// database or its companions: the user's own, or root's, and writable by no one else unless
// it has the sticky bit, with which only a file's owner (and the folder's) may move it.
// Otherwise another user could swap the database for a link to one of theirs between two
// connections, or plant a log or a journal of theirs where SQLite would write the findings.
Result<DatabaseFolder> OpenDatabaseFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* real = ::realpath(dir.c_str(), nullptr);
  if (real == nullptr) return Error("open the folder of " + path + ": " + std::strerror(errno));
  DatabaseFolder out;
  out.full = real;
  std::free(real);
  out.fd = ::open(out.full.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (out.fd < 0) return Error("open the folder of " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(out.fd, &st) != 0) {
    const int err = errno;
    ::close(out.fd);
    return Error("open the folder of " + path + ": " + std::strerror(err));
  }
  const uid_t me = ::geteuid();
  const unsigned mode = st.st_mode & 07777;
  const bool sticky = (mode & S_ISVTX) != 0;
  std::string why;
  if (st.st_uid != me && st.st_uid != 0) {
    why = fmt::format("belongs to {}, who may move, replace or remove any file in it", UserName(st.st_uid));
  } else if (!sticky && ((mode & 002) != 0 || ((mode & 020) != 0 && GroupHasOthers(st.st_gid, me)))) {
    why = fmt::format("lets others write it (mode {:04o}) and has no sticky bit, so they may move, replace or "
                      "remove any file in it",
                      mode);
  }
  if (!why.empty()) {
    ::close(out.fd);
    return Error(kErrSharedFolder,
                 fmt::format("{}: {} would be in {}, which {}: the database could be swapped for another's file "
                             "between two of its openings, and so hand your findings to someone else; run "
                             "velmorandi in a folder of your own",
                             kErrSharedFolder.text, path, out.full, why));
  }
  out.othersFilesStay = sticky && me != 0 && st.st_uid != me;
  if (out.full.back() != '/') out.full += '/';
  return out;
}

// Makes the database readable by its owner only, unless it is there, and gives the identity of
// the file, checked on its descriptor: the one every connection of the command must open.
Result<FileIdentity> CreateOwnerOnly(const DatabaseFolder& folder, const std::string& base, const std::string& shown,
                                     bool othersFilesStay) {
  int fd = ::openat(folder.fd, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    // The umask can only clear bits, but set the mode explicitly in case of odd defaults.
    ::fchmod(fd, 0600);
  } else if (errno == EEXIST) {
    fd = ::openat(folder.fd, base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }
  if (fd < 0) {
    if (errno == ELOOP) return Error(kErrNotOurDatabase, std::string(kErrNotOurDatabase.text) + ": " + shown + " is a symbolic link");
    return Error("open " + shown + ": " + std::strerror(errno));
  }
  struct stat st {};
  const int got = ::fstat(fd, &st);
  const int err = errno;
  ::close(fd);
  if (got != 0) return Error("stat " + shown + ": " + std::strerror(err));
  if (auto refused = RefusalOf(shown, st, othersFilesStay)) return *refused;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

Result<std::unique_ptr<DB>> DB::Open(const std::string& path) {
  auto folder = OpenDatabaseFolder(path);
  if (!folder) return folder.error();
  std::unique_ptr<DB> d(new DB(path));
  const size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto guarded = std::make_shared<GuardedDatabase>();
  guarded->full = folder->full + base;
  guarded->shown = path;
  guarded->base = base;
  guarded->dirfd = folder->fd;  // closed with the last holder of `guarded`
  guarded->othersFilesStay = folder->othersFilesStay;
  d->guarded_ = guarded;
  d->sqlitePath_ = guarded->full;
  if (auto r = RefuseFilesNotTheUsers(path, guarded->othersFilesStay); !r) return r.error();
  auto id = CreateOwnerOnly(*folder, base, path, guarded->othersFilesStay);
  if (!id) return id.error();
  guarded->main = *id;
  {
    std::lock_guard<std::mutex> lock(guardedMu);
    guardedDatabases.push_back(guarded);
  }
  // On a connection that cannot write, so that a refused file is left exactly as it was.
  {
    auto check = Conn::OpenReadOnly(d->sqlitePath_);
    if (!check) return check.error();
    if (auto r = checkSchema((*check)->raw()); !r) return r.error();
  }
  auto c = d->Connect();
  if (!c) return c.error();
  // The write-ahead log and its index exist once the journal mode is set.
  AddIdentities(path, d->openedFiles_);
  // Larger than SQLite's own checkpoint threshold (1000 pages): no checkpoint emptied it.
  constexpr off_t kLargeLog = 4 << 20;
  struct stat st {};
  if (::stat((path + "-wal").c_str(), &st) == 0 && st.st_size > kLargeLog) {
    if (auto r = (*c)->CheckpointAndTruncateLog(); !r) strutil::Logf("{}: {}", path, r.error().message());
  }
  d->idle_.push_back(std::move(*c));
  return d;
}

DB::~DB() {
  idle_.clear();
  if (!guarded_) return;
  std::lock_guard<std::mutex> lock(guardedMu);
  std::erase(guardedDatabases, guarded_);
}

Result<std::unique_ptr<Conn>> DB::Connect() {
  // The names are checked first for a message that says what is wrong; the guard under SQLite
  // checks what each open gives, whatever changed in between.
  if (auto r = RefuseFilesNotTheUsers(path_, guarded_->othersFilesStay); !r) return r.error();
  auto c = Conn::OpenExisting(sqlitePath_);
  if (!c) return c.error();
  // Again now that the write-ahead log and its index exist: one another user put there since
  // is refused before any row is written or read.
  if (auto r = RefuseFilesNotTheUsers(path_, guarded_->othersFilesStay); !r) return r.error();
  return c;
}

std::vector<FileIdentity> DB::OwnFiles() const {
  std::vector<FileIdentity> out = openedFiles_;
  AddIdentities(path_, out);
  return out;
}

DB::Lease::~Lease() {
  if (db_ && c_) db_->Release(std::move(c_));
}

Result<DB::Lease> DB::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(c));
    }
  }
  auto c = Connect();
  if (!c) return c.error();
  return Lease(this, std::move(*c));
}

void DB::Release(std::unique_ptr<Conn> c) {
  std::lock_guard<std::mutex> lock(mu_);
  // A few idle connections are enough for the viewer's request handlers.
  if (idle_.size() < 8) idle_.push_back(std::move(c));
}

// ---- process database ----

namespace {
// Never destroyed: request handlers and other threads may still hold leases while the
// process exits.
DB*& processDB() {
  static DB* d = nullptr;
  return d;
}
std::once_flag ensureOnce;
}  // namespace

std::mutex writeMutex;

bool dbOpen() { return processDB() != nullptr; }

DB& db() {
  if (!processDB()) strutil::Fatalf("database used before it was opened");
  return *processDB();
}

DB& ensureDB(const std::string& dsn) {
  std::call_once(ensureOnce, [&] {
    auto d = DB::Open(dsn);
    if (!d) strutil::Fatalf("{}", d.error().message());
    {
      auto lease = (*d)->Acquire();
      if (!lease) strutil::Fatalf("{}", lease.error().message());
      if (auto r = (*lease)->Exec(kSchema); !r) strutil::Fatalf("create schema in {}: {}", dsn, r.error().message());
      // Again on the connection the command uses, now complete: the file checked before it
      // opened for writing may have been replaced meanwhile.
      if (auto r = checkSchema((*lease)->raw(), true); !r) strutil::Fatalf("{}", r.error().message());
    }
    processDB() = d->release();
  });
  return *processDB();
}

Result<void> bulkInsertFiles(DB& d, const std::vector<File>& results) {
  std::lock_guard<std::mutex> lock(writeMutex);
  auto c = d.Acquire();
  if (!c) return c.error();
  Conn& conn = **c;
  sqlite3_wal_autocheckpoint(conn.raw(), d.checkpointsElsewhere() ? 0 : 1000);  // 1000: SQLite's default
  // IMMEDIATE takes the write lock at once, so waiting for another writer happens under the
  // busy timeout here rather than failing mid-batch.
  if (auto r = conn.Exec("BEGIN IMMEDIATE"); !r) return Error::Wrap(r.error(), "begin");
  auto fail = [&](const Error& e) -> Result<void> {
    if (auto rb = conn.Exec("ROLLBACK"); !rb) strutil::Logf("rollback: {}", rb.error().message());
    return e;
  };
  auto upd = conn.Prepare(
      "update files set scan_started_at = ?, scan_finished_at = ?, sha256 = ?, csz_clusters = ?, "
      "unique_csz_clusters = ?, mime_type = ?, unique_common_first_names = ?, unique_common_last_names = ?, "
      "potential_tax_ids_or_ssns = ?, text_extracted = ?, unique_common_email_domain_suffixes = ?, "
      "unique_emails = ?, unique_addresses = ?, results = ?, skip = ?, parent_path = ?, exact_matches = ? "
      "where path = ?");
  if (!upd) return fail(upd.error());
  // Named, so that statistics in the file (the scanner never runs ANALYZE; any there come from
  // elsewhere) cannot make this, run for every file written, read the whole table instead.
  auto del = conn.Prepare("delete from matches indexed by idx_matches_file_path where file_path = ?");
  if (!del) return fail(del.error());
  // A file's match rows go in by statements of up to kRowsPerInsert rows, in the order single
  // inserts would take (the same rows and row ids): one statement where there were many.
  constexpr size_t kRowsPerInsert = 16;
  Statement inserts[kRowsPerInsert + 1];
  std::vector<SqlValue> rowValues;
  auto insertRows = [&](size_t rows) -> Result<void> {
    Statement& st = inserts[rows];
    if (st.raw() == nullptr) {
      std::string sql = "insert into matches (file_path, type, text) values (?, ?, ?)";
      for (size_t i = 1; i < rows; ++i) sql += ", (?, ?, ?)";
      auto prepared = conn.Prepare(sql);
      if (!prepared) return prepared.error();
      st = std::move(*prepared);
    }
    auto r = st.Run(rowValues);
    rowValues.clear();
    return r;
  };
  for (const File& f : results) {
    auto r = upd->Run({f.ScanStartedAt, f.ScanFinishedAt, f.SHA256, f.CSZClusters, f.UniqueCSZClusters, f.MimeType,
                       f.UniqueCommonFirstNames, f.UniqueCommonLastNames, f.PotentialTaxIDsOrSSNs, f.TextExtracted,
                       f.UniqueCommonEmailDomainSuffixes, f.UniqueEmails, f.UniqueAddresses, f.Results, f.Skip,
                       f.ParentPath, f.ExactMatches, f.Path});
    if (!r) return fail(r.error());
    // A file scanned again replaces its earlier matches instead of doubling them.
    if (auto rd = del->Run({f.Path}); !rd) return fail(rd.error());
    if (!f.Matches) continue;
    for (const auto& [type, texts] : *f.Matches) {
      for (const std::string& text : texts) {
        rowValues.insert(rowValues.end(), {f.Path, type, text});
        if (rowValues.size() == 3 * kRowsPerInsert) {
          if (auto ri = insertRows(kRowsPerInsert); !ri) return fail(ri.error());
        }
      }
    }
    if (!rowValues.empty()) {
      if (auto ri = insertRows(rowValues.size() / 3); !ri) return fail(ri.error());
    }
  }
  if (auto r = conn.Exec("COMMIT"); !r) return fail(Error::Wrap(r.error(), "commit"));
  return {};
}

BackgroundCheckpoints::BackgroundCheckpoints(DB& d) : db_(d) {
  auto c = d.Connect();
  if (!c) return;
  conn_ = std::move(*c);
  // Without a thread of its own (a process limit) the writer checkpoints as it commits.
  try {
    thread_ = std::thread([this] {
      std::unique_lock<std::mutex> lk(mu_);
      for (;;) {
        wake_.wait(lk, [&] { return poked_ || stop_; });
        if (!poked_) return;  // stopped, the last poke served
        poked_ = false;
        lk.unlock();
        // PASSIVE waits for no one; what a reader or the writer holds is copied next time.
        sqlite3_wal_checkpoint_v2(conn_->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lk.lock();
      }
    });
  } catch (const std::system_error& e) {
    strutil::Logf("WARN: checkpoints stay with the writer: {}", e.what());
    conn_.reset();
    return;
  }
  db_.checkpointsElsewhere_ = true;
}

BackgroundCheckpoints::~BackgroundCheckpoints() {
  if (!conn_) return;
  db_.checkpointsElsewhere_ = false;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void BackgroundCheckpoints::Poke() {
  if (!conn_) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    poked_ = true;
  }
  wake_.notify_one();
}

void truncateLogAfterWrites(DB& d) {
  auto c = d.Acquire();
  if (!c) {
    strutil::Logf("{}", c.error().message());
    return;
  }
  if (auto r = (*c)->CheckpointAndTruncateLog(); !r) strutil::Logf("{}: {}", d.path(), r.error().message());
}

static Result<Instant> ScanTime(DB& d, std::string_view sql) {
  auto c = d.Acquire();
  if (!c) return c.error();
  auto v = (*c)->QueryInt(sql);
  if (!v) return v.error();
  return Instant{*v};
}

Result<Instant> earliestScanTime(DB& d) {
  return ScanTime(d,
                  "select scan_started_at from files where scan_started_at is not NULL order by scan_started_at asc "
                  "limit 1");
}

Result<Instant> latestScanTime(DB& d) {
  return ScanTime(
      d, "select scan_finished_at from files where scan_finished_at is not NULL order by scan_finished_at desc limit 1");
}

const char* const kFileColumns =
    "path, scan_started_at, scan_finished_at, size, extension, mime_type, sha256, csz_clusters, "
    "unique_csz_clusters, unique_common_first_names, unique_common_last_names, potential_tax_ids_or_ssns, "
    "text_extracted, unique_common_email_domain_suffixes, unique_emails, unique_addresses, results, skip, "
    "parent_path, exact_matches";

namespace {
using IntField = int64_t File::*;
using TextField = std::string File::*;
struct FieldSetter {
  enum Kind { Text, Int, Uint, Bool } kind;
  TextField text = nullptr;
  IntField integer = nullptr;
  uint64_t File::*uinteger = nullptr;
  bool File::*flag = nullptr;
};

const std::unordered_map<std::string, FieldSetter>& Setters() {
  static const std::unordered_map<std::string, FieldSetter> m = {
      {"path", {FieldSetter::Text, &File::Path}},
      {"scan_started_at", {FieldSetter::Int, nullptr, &File::ScanStartedAt}},
      {"scan_finished_at", {FieldSetter::Int, nullptr, &File::ScanFinishedAt}},
      {"size", {FieldSetter::Uint, nullptr, nullptr, &File::Size}},
      {"extension", {FieldSetter::Text, &File::Extension}},
      {"mime_type", {FieldSetter::Text, &File::MimeType}},
      {"sha256", {FieldSetter::Text, &File::SHA256}},
      {"csz_clusters", {FieldSetter::Int, nullptr, &File::CSZClusters}},
      {"unique_csz_clusters", {FieldSetter::Int, nullptr, &File::UniqueCSZClusters}},
      {"unique_common_first_names", {FieldSetter::Int, nullptr, &File::UniqueCommonFirstNames}},
      {"unique_common_last_names", {FieldSetter::Int, nullptr, &File::UniqueCommonLastNames}},
      {"potential_tax_ids_or_ssns", {FieldSetter::Int, nullptr, &File::PotentialTaxIDsOrSSNs}},
      {"text_extracted", {FieldSetter::Bool, nullptr, nullptr, nullptr, &File::TextExtracted}},
      {"unique_common_email_domain_suffixes", {FieldSetter::Int, nullptr, &File::UniqueCommonEmailDomainSuffixes}},
      {"unique_emails", {FieldSetter::Int, nullptr, &File::UniqueEmails}},
      {"unique_addresses", {FieldSetter::Int, nullptr, &File::UniqueAddresses}},
      {"results", {FieldSetter::Text, &File::Results}},
      {"skip", {FieldSetter::Bool, nullptr, nullptr, nullptr, &File::Skip}},
      {"parent_path", {FieldSetter::Text, &File::ParentPath}},
      {"exact_matches", {FieldSetter::Int, nullptr, &File::ExactMatches}},
  };
  return m;
}
}  // namespace

File FileFromRow(const Statement& st) {
  File f;
  const auto& setters = Setters();
  for (int i = 0; i < st.ColumnCount(); ++i) {
    auto it = setters.find(st.ColumnName(i));
    if (it == setters.end() || st.IsNull(i)) continue;
    const FieldSetter& s = it->second;
    switch (s.kind) {
      case FieldSetter::Text: f.*s.text = st.Text(i); break;
      case FieldSetter::Int: f.*s.integer = st.Int64(i); break;
      case FieldSetter::Uint: f.*s.uinteger = static_cast<uint64_t>(st.Int64(i)); break;
      case FieldSetter::Bool: f.*s.flag = st.Int64(i) != 0; break;
    }
  }
  return f;
}

Result<std::vector<File>> QueryFiles(Conn& c, std::string_view sql, const std::vector<SqlValue>& values) {
  auto st = c.Prepare(sql);
  if (!st) return st.error();
  if (auto b = st->Bind(values); !b) return b.error();
  std::vector<File> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return row.error();
    if (!*row) break;
    out.push_back(FileFromRow(*st));
  }
  return out;
}

}  // namespace cmd
