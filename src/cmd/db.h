// The scanner's SQLite database: a small wrapper over the C API (connections, prepared
// statements with bound parameters), the process-wide handle opened by ensureDB, the schema,
// the batched write of scan results and the scan-time queries.
// Thread safety: DB hands each caller a connection of its own from a pool, so any number of
// threads may query at once; a Conn and its Statements belong to one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "cmd/db_schema_check.h"
#include "cmd/file.h"
#include "doriziveze/common/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cmd {

using doriziveze::common::Error;
using doriziveze::common::Result;

// The database file every command opens in the current directory.
inline constexpr const char* dbName = "velmorandi.db";

// The refusal of a database file, or one of its companions, that is not the user's alone: one
// another user owns, or one group or others may read or write. Its message names the file, its
// owner and mode, and what to do.
inline constexpr doriziveze::common::ErrorId kErrNotYours{"not yours alone"};
// The refusal of a folder for the database that others may write without the sticky bit, or
// that belongs to another user: they could swap the database between two connections.
inline constexpr doriziveze::common::ErrorId kErrSharedFolder{"not a folder of your own"};
// The database file was removed or replaced after the command opened it.
inline constexpr doriziveze::common::ErrorId kErrReplaced{"database replaced"};

// One bound parameter value; NULL when default-constructed.
struct SqlValue {
  enum class Kind { Null, Int, Real, Text } kind = Kind::Null;
  int64_t i = 0;
  double d = 0;
  std::string s;
  SqlValue() = default;
  SqlValue(std::nullptr_t) {}                                                 // NOLINT
  SqlValue(int v) : kind(Kind::Int), i(v) {}                                  // NOLINT
  SqlValue(int64_t v) : kind(Kind::Int), i(v) {}                              // NOLINT
  SqlValue(uint64_t v) : kind(Kind::Int), i(static_cast<int64_t>(v)) {}       // NOLINT
  SqlValue(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}                         // NOLINT
  SqlValue(double v) : kind(Kind::Real), d(v) {}                              // NOLINT
  SqlValue(std::string_view v) : kind(Kind::Text), s(v) {}                    // NOLINT
  SqlValue(const std::string& v) : kind(Kind::Text), s(v) {}                  // NOLINT
  SqlValue(const char* v) : kind(Kind::Text), s(v) {}                         // NOLINT
};

// A prepared statement. Column readers treat NULL as 0, false or the empty text.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* st) : st_(st) {}
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds the values to parameters 1..n, after clearing earlier bindings and resetting.
  [[nodiscard]] Result<void> Bind(const std::vector<SqlValue>& values);
  // Advances; true while a row is ready, false when done.
  [[nodiscard]] Result<bool> Step();
  // Runs to completion, ignoring rows; leaves the statement reset for reuse.
  [[nodiscard]] Result<void> Run(const std::vector<SqlValue>& values = {});
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int col) const;
  bool IsNull(int col) const;
  int64_t Int64(int col) const;
  double Double(int col) const;
  std::string Text(int col) const;  // raw bytes as stored
  // The same without a copy; valid until the next Step, Reset or column call on this column.
  std::string_view TextView(int col) const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// One connection. WAL journal and a 5-second busy timeout are set when it opens. Every
// connection runs with SQLite's defensive settings: triggers and views of the file never run,
// functions named in its schema are not trusted and the schema cannot be written to directly,
// so a database someone else made runs none of its own SQL even where no check refused it.
class Conn {
 public:
  static Result<std::unique_ptr<Conn>> Open(const std::string& path);
  // The same without writing: no file is made and no journal mode set (SQLite may still make
  // the -wal and -shm files of a WAL database, leaving the database file as it is).
  static Result<std::unique_ptr<Conn>> OpenReadOnly(const std::string& path);
  // Open without making the file, and refused when any element of the path is a link.
  static Result<std::unique_ptr<Conn>> OpenExisting(const std::string& path);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one or more statements without parameters.
  [[nodiscard]] Result<void> Exec(std::string_view sql);
  [[nodiscard]] Result<Statement> Prepare(std::string_view sql);
  // Prepares, binds and runs one statement to completion.
  [[nodiscard]] Result<void> Run(std::string_view sql, const std::vector<SqlValue>& values = {});
  // The first column of the first row; nullopt when there is no row or the value is NULL.
  [[nodiscard]] Result<std::optional<int64_t>> QueryInt(std::string_view sql,
                                                        const std::vector<SqlValue>& values = {});
  int64_t Changes() const;
  // Copies the whole write-ahead log into the database file and empties the log, waiting for
  // no other connection: the copy runs first without blocking anyone, then the log is cut to
  // zero bytes only when no other connection reads or writes at that moment. Returns whether it
  // was emptied; committed data stays either way.
  [[nodiscard]] Result<bool> CheckpointAndTruncateLog();
  sqlite3* raw() const { return db_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  static Result<std::unique_ptr<Conn>> OpenWritable(const std::string& path, int flags);
  Error LastError(std::string_view what) const;
  sqlite3* db_ = nullptr;
};

// Where a file lives: its device and inode, which no rename or second name changes.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct GuardedDatabase;

// A pool of connections to one database file.
class DB {
 public:
  // Opens (creating when missing, owner-only permissions) and checks one connection. Its folder
  // must be the user's or root's, and writable by others only with the sticky bit
  // (kErrSharedFolder). Every connection of the DB, this one and all later ones, is to the very
  // file checked here (the same device and inode, no link followed, never made anew; else
  // kErrReplaced), and its companions are the user's alone (kErrNotYours) and made owner-only,
  // checked on what each open gives. A file
  // that holds anything but this system's tables and indexes is refused before anything is
  // written (checkSchema), and so is a database, -wal, -shm or -journal path that is there but
  // not a regular file ("not a velmorandi database: velmorandi.db is a FIFO", a symbolic link
  // too), or one that is not the user's alone (kErrNotYours), before anything is read. A large
  // write-ahead log left by a process that never closed the file is copied in and emptied.
  static Result<std::unique_ptr<DB>> Open(const std::string& path);
  ~DB();

  // A connection for the caller's exclusive use, returned to the pool when the lease ends.
  class Lease {
   public:
    Lease(DB* db, std::unique_ptr<Conn> c) : db_(db), c_(std::move(c)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Conn* operator->() const { return c_.get(); }
    Conn& operator*() const { return *c_; }

   private:
    DB* db_;
    std::unique_ptr<Conn> c_;
  };
  [[nodiscard]] Result<Lease> Acquire();
  const std::string& path() const { return path_; }
  // The files of this database that exist: the database, its write-ahead log, shared-memory
  // index and rollback journal, as they were right after it opened and as they are now.
  // Enumeration leaves them out, whatever their names.
  std::vector<FileIdentity> OwnFiles() const;
  // True while a BackgroundCheckpoints runs the checkpoints of batch writes.
  bool checkpointsElsewhere() const { return checkpointsElsewhere_.load(); }

 private:
  friend class BackgroundCheckpoints;
  std::atomic<bool> checkpointsElsewhere_{false};
  explicit DB(std::string path) : path_(std::move(path)) {}
  void Release(std::unique_ptr<Conn> c);
  // A new connection to the checked file.
  Result<std::unique_ptr<Conn>> Connect();
  std::string path_;
  std::string sqlitePath_;  // the path as SQLite resolves it, no link in it
  std::shared_ptr<GuardedDatabase> guarded_;
  std::vector<FileIdentity> openedFiles_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// The process's database, opened by ensureDB (fatal when called before it), for the commands
// that only read it; whoever writes is handed the database ensureDB returns.
DB& db();
// True once ensureDB has opened the database.
bool dbOpen();

// Opens the database file `dsn` and creates the schema when missing; every failure is fatal
// (one log line, exit status 1), a refused database too ("not a velmorandi database: ...",
// with nothing written). Runs at most once per process; every call returns the one database.
DB& ensureDB(const std::string& dsn);

// Serialises batch writes of scan results.
extern std::mutex writeMutex;

// After a command's last write is committed: copies the write-ahead log of `d` into the file
// and empties it (the process never closes the database, so SQLite's own clean-up on close
// never runs). Not emptied while another process uses the database.
void truncateLogAfterWrites(DB& d);

// Writes a batch of scanned records in one transaction: updates each file's row, replaces its
// earlier match rows with the record's matches.
[[nodiscard]] Result<void> bulkInsertFiles(DB& d, const std::vector<File>& results);

// While it lives, batch writes on d leave the write-ahead log to grow and this copies it into
// the database file on a thread and connection of its own after each Poke: the commit that
// crosses SQLite's threshold would otherwise run that checkpoint (its writes and syncs) on the
// writing thread, about half of a batch write. Checkpoints never change what is committed:
// a kill at any moment keeps every committed batch, in the log or in the file. Without a
// connection of its own it does nothing and the writers checkpoint as before.
class BackgroundCheckpoints {
 public:
  explicit BackgroundCheckpoints(DB& d);
  ~BackgroundCheckpoints();
  BackgroundCheckpoints(const BackgroundCheckpoints&) = delete;
  BackgroundCheckpoints& operator=(const BackgroundCheckpoints&) = delete;
  void Poke();

 private:
  DB& db_;
  std::unique_ptr<Conn> conn_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool poked_ = false, stop_ = false;
  std::thread thread_;
};

// A point in time as Unix milliseconds; the zero instant (no value) is not the epoch.
struct Instant {
  std::optional<int64_t> unixMillis;
  bool IsZero() const { return !unixMillis.has_value(); }
};

// The earliest scan start and the latest scan finish; the zero instant without any scanned row.
[[nodiscard]] Result<Instant> earliestScanTime(DB& d);
[[nodiscard]] Result<Instant> latestScanTime(DB& d);

// The `files` columns in table order, for "select ... from files" queries.
extern const char* const kFileColumns;
// Fills a File from the current row, matching columns to fields by name; NULL reads as zero,
// false or empty, and columns that name no field are ignored.
File FileFromRow(const Statement& st);
// Runs a query whose columns name File fields and maps every row.
[[nodiscard]] Result<std::vector<File>> QueryFiles(Conn& c, std::string_view sql,
                                                   const std::vector<SqlValue>& values = {});

}  // namespace cmd
