#include "cmd/db.h"

#include "temp_db.h"
#include "../read_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace cmd {
namespace {

class DBTest : public TempDBTest {
 protected:
  void Insert(const std::string& path) {
    auto c = db_->Acquire();
    ASSERT_TRUE((*c)->Run("insert into files (path, size, extension, skip) values (?, ?, ?, ?)",
                          {path, 10, ".txt", false}));
  }
};

TEST_F(DBTest, SchemaHasTablesAndIndexesAndIsIdempotent) {
  const char* q = "select count(*) from sqlite_master where name in ('files','matches','idx_mime_type',"
                  "'idx_files_sha256','idx_matches_file_path','idx_matches_type')";
  EXPECT_EQ(Count(q), 6);
  Insert("/a");
  auto c = db_->Acquire();
  ASSERT_TRUE((*c)->Exec(kSchema));
  EXPECT_EQ(Count(q), 6);
  EXPECT_EQ(Count("select count(*) from files"), 1);
  EXPECT_EQ(Count("select count(*) from files where parent_path = '' and text_extracted = 0 and exact_matches = 0"), 1);
}

TEST_F(DBTest, FilesAreOwnerOnly) {
  Insert("/a");  // a write creates the -wal and -shm files
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    struct stat st {};
    ASSERT_EQ(::stat((path_ + suffix).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  auto c = db_->Acquire();
  auto st = (*c)->Prepare("PRAGMA journal_mode");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->Step());
  EXPECT_EQ(st->Text(0), "wal");
}

File Scanned(const std::string& path, int i) {
  File f;
  f.Path = path;
  f.ScanStartedAt = 1000 + i;
  f.ScanFinishedAt = 2000 + i;
  f.MimeType = "text/plain";
  f.SHA256 = "ff";
  f.UniqueEmails = 2;
  f.UniqueAddresses = 1;
  f.TextExtracted = true;
  f.MatchesMap()["email"] = {"a@b.com", "c@d.com"};
  f.MatchesMap()["ssn"] = {"123-45-6789"};
  return f;
}

TEST_F(DBTest, BulkInsertWritesBatchAndReplacesEarlierMatches) {
  std::vector<File> batch;
  for (int i = 0; i < 250; ++i) {
    Insert("/f" + std::to_string(i));
    batch.push_back(Scanned("/f" + std::to_string(i), i));
  }
  batch.push_back(Scanned("/no-row", 0));  // no row: nothing updated, its matches still stored
  ASSERT_TRUE(bulkInsertFiles(*db_, batch));
  EXPECT_EQ(Count("select count(*) from files where scan_finished_at is not null and unique_emails = 2"), 250);
  EXPECT_EQ(Count("select count(*) from matches"), 753);
  ASSERT_TRUE(bulkInsertFiles(*db_, batch));  // scanned again
  EXPECT_EQ(Count("select count(*) from matches"), 753);
  EXPECT_EQ(Count("select count(*) from matches where file_path = '/f7' and type = 'email'"), 2);
  EXPECT_EQ(Count("select size from files where path = '/f7'"), 10);  // size is not written
}

TEST_F(DBTest, BackgroundCheckpointsKeepEveryBatch) {
  std::vector<File> batch;
  for (int i = 0; i < 250; ++i) {
    Insert("/f" + std::to_string(i));
    batch.push_back(Scanned("/f" + std::to_string(i), i));
  }
  const auto before = std::filesystem::file_size(path_);
  {
    BackgroundCheckpoints checkpoints(*db_);
    EXPECT_TRUE(db_->checkpointsElsewhere());
    for (int round = 0; round < 6; ++round) {
      ASSERT_TRUE(bulkInsertFiles(*db_, batch));
      checkpoints.Poke();
    }
  }
  EXPECT_FALSE(db_->checkpointsElsewhere());
  EXPECT_EQ(Count("select count(*) from files where scan_finished_at is not null and unique_emails = 2"), 250);
  EXPECT_EQ(Count("select count(*) from matches"), 750);
  // The rows reached the database file itself, not only the log: the checkpoints ran.
  EXPECT_GT(std::filesystem::file_size(path_), before + 50'000);
}

TEST_F(DBTest, ManyMatchesOfAFileKeepTheirOrder) {
  // More rows than one insert statement takes: the rows follow the record's order.
  Insert("/many");
  for (size_t n : {size_t{1}, size_t{16}, size_t{17}, size_t{40}}) {
    SCOPED_TRACE(n);
    File f = Scanned("/many", 1);
    auto& names = f.MatchesMap()["first_name"];
    for (size_t i = 0; i < n; ++i) names.push_back("name" + std::to_string(i));
    std::vector<std::string> want;
    for (const auto& [type, texts] : f.MatchesMap()) {
      for (const std::string& t : texts) want.push_back(std::string(type).append(1, ' ').append(t));
    }
    ASSERT_TRUE(bulkInsertFiles(*db_, {f}));
    auto c = db_->Acquire();
    ASSERT_TRUE(c);
    auto st = (*c)->Prepare("select type || ' ' || text from matches where file_path = '/many' order by rowid");
    ASSERT_TRUE(st);
    std::vector<std::string> got;
    while (*st->Step()) got.push_back(st->Text(0));
    EXPECT_EQ(got, want);
  }
}

TEST_F(DBTest, RowsMapToFileWithNullAsZero) {
  Insert("/unscanned");
  ASSERT_TRUE(bulkInsertFiles(*db_, {Scanned("/unscanned", 5)}));
  Insert("/fresh");
  auto c = db_->Acquire();
  auto files = QueryFiles(**c, std::string("select ") + kFileColumns + ", 1 as other from files order by path");
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  const File& fresh = (*files)[0];
  EXPECT_EQ(fresh.Path, "/fresh");
  EXPECT_EQ(fresh.ScanStartedAt, 0);
  EXPECT_EQ(fresh.MimeType, "");
  EXPECT_EQ(fresh.Size, 10u);
  EXPECT_FALSE(fresh.Matches.has_value());
  const File& done = (*files)[1];
  EXPECT_EQ(done.ScanStartedAt, 1005);
  EXPECT_EQ(done.UniqueEmails, 2);
  EXPECT_TRUE(done.TextExtracted);
  EXPECT_FALSE(done.Skip);
}

TEST_F(DBTest, ScanTimes) {
  auto e = earliestScanTime(*db_);
  auto l = latestScanTime(*db_);
  ASSERT_TRUE(e);
  ASSERT_TRUE(l);
  EXPECT_TRUE(e->IsZero());
  EXPECT_TRUE(l->IsZero());
  Insert("/a");
  Insert("/b");
  Insert("/c");
  ASSERT_TRUE(bulkInsertFiles(*db_, {Scanned("/a", 7), Scanned("/b", 3)}));
  e = earliestScanTime(*db_);
  l = latestScanTime(*db_);
  EXPECT_EQ(e->unixMillis, 1003);
  EXPECT_EQ(l->unixMillis, 2007);
}

TEST_F(DBTest, WriterWaitsForOtherWriterInsteadOfFailing) {
  auto holder = db_->Acquire();
  ASSERT_TRUE((*holder)->Exec("BEGIN IMMEDIATE"));
  ASSERT_TRUE((*holder)->Run("insert into files (path) values ('/held')"));
  std::atomic<bool> done{false};
  std::thread t([&] {
    auto c = db_->Acquire();
    // Readers see the committed state at once while the writer holds its transaction.
    auto before = (*c)->QueryInt("select count(*) from files");
    EXPECT_TRUE(before);
    EXPECT_EQ(*before, std::optional<int64_t>(0));
    EXPECT_TRUE((*c)->Run("insert into files (path) values ('/other')"));
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load());
  ASSERT_TRUE((*holder)->Exec("COMMIT"));
  t.join();
  EXPECT_EQ(Count("select count(*) from files"), 2);
}

TEST_F(DBTest, LargeLeftoverLogIsCopiedInAndEmptiedOnOpen) {
  const std::string wal = path_ + "-wal";
  {
    // A writer that never checkpoints, as a process killed mid-scan leaves the log.
    auto c = db_->Acquire();
    sqlite3_wal_autocheckpoint((*c)->raw(), 0);
    ASSERT_TRUE((*c)->Exec("BEGIN"));
    for (int i = 0; i < 3000; ++i) {
      ASSERT_TRUE((*c)->Run("insert into files (path, results) values (?, ?)",
                            {"/f" + std::to_string(i), std::string(2000, 'x')}));
    }
    ASSERT_TRUE((*c)->Exec("COMMIT"));
  }
  ASSERT_GT(std::filesystem::file_size(wal), 5u << 20);

  // Another connection inside a read: the log is copied in but not cut, and opening does not
  // wait for the reader.
  auto reader = db_->Acquire();
  ASSERT_TRUE((*reader)->Exec("BEGIN"));
  ASSERT_EQ(*(*reader)->QueryInt("select count(*) from files"), std::optional<int64_t>(3000));
  {
    auto other = DB::Open(path_);
    ASSERT_TRUE(other) << other.error().message();
  }
  EXPECT_GT(std::filesystem::file_size(wal), 5u << 20);
  ASSERT_TRUE((*reader)->Exec("COMMIT"));

  auto again = DB::Open(path_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  auto c = (*again)->Acquire();
  EXPECT_EQ(*(*c)->QueryInt("select count(*) from files where length(results) = 2000"), std::optional<int64_t>(3000));
  EXPECT_EQ(Count("select count(*) from files"), 3000);
}

// Statistics planted in the file (the scanner never runs ANALYZE) do not turn a batch write's
// statements into reads of a whole table: no statement of the write steps through a table.
TEST_F(DBTest, PlantedStatisticsDoNotSteerBatchWrites) {
  // Each index of `rows` rows, each of its keys selecting 10^9.
  auto everyIndex = [](const std::string& rows) {
    const std::string stat = "'" + rows + " 1000000000'";
    return "DELETE FROM sqlite_stat1; INSERT INTO sqlite_stat1 VALUES ('files', 'sqlite_autoindex_files_1', " + stat +
           "), ('files', 'idx_mime_type', " + stat + "), ('files', 'idx_files_sha256', " + stat +
           "), ('matches', 'idx_matches_file_path', " + stat + "), ('matches', 'idx_matches_type', " + stat + ");";
  };
  struct Case {
    const char* name;
    std::string stats;  // run after ANALYZE; empty: no statistics at all
  };
  const Case kCases[] = {
      {"no statistics", ""},
      {"indexes of 10^9 rows, 10^9 per key", everyIndex("1000000000")},
      {"indexes of ten rows, 10^9 per key", everyIndex("10")},
      {"tables of ten rows, indexes of 10^9 per key",
       everyIndex("1000000000") + "INSERT INTO sqlite_stat1 VALUES ('matches', NULL, '10'), ('files', NULL, '10');"},
  };
  constexpr int kFiles = 20;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / (std::string(c.name) + ".db")).string();
    {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
      std::string sql = kSchema;
      for (int i = 0; i < kFiles; ++i) sql += "INSERT INTO files (path) VALUES ('/f" + std::to_string(i) + "');";
      if (!c.stats.empty()) sql += "ANALYZE;" + c.stats;
      char* err = nullptr;
      EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
      sqlite3_free(err);
      sqlite3_close(h);
    }
    // The user's own, as a database must be.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto d = DB::Open(path);
    ASSERT_TRUE(d) << d.error().message();
    int64_t tableSteps = 0;
    {
      // The pool's one connection, which the batch write takes next.
      auto lease = (*d)->Acquire();
      ASSERT_TRUE(lease);
      sqlite3_trace_v2(
          (*lease)->raw(), SQLITE_TRACE_PROFILE,
          [](unsigned, void* steps, void* stmt, void*) {
            *static_cast<int64_t*>(steps) +=
                sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
            return 0;
          },
          &tableSteps);
    }
    std::vector<File> batch;
    for (int i = 0; i < kFiles; ++i) batch.push_back(Scanned("/f" + std::to_string(i), i));
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(bulkInsertFiles(**d, batch));
    EXPECT_EQ(tableSteps, 0);
    auto lease = (*d)->Acquire();
    EXPECT_EQ(*(*lease)->QueryInt("select count(*) from matches"), std::optional<int64_t>(3 * kFiles));
    sqlite3_trace_v2((*lease)->raw(), 0, nullptr, nullptr);
  }
}

// A database of another's made as the scanner makes its own (schema, WAL), the user's alone.
std::string MakeOtherDatabase(const std::filesystem::path& path) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  const std::string sql = std::string(kSchema) + "INSERT INTO files (path) VALUES ('/planted');";
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  sqlite3_close(h);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return ReadWholeFile(path);
}

// Every connection after the first is to the very file the first one checked: a database
// swapped for another one of the user's (renameat2 RENAME_EXCHANGE, as another user who may
// write the folder could), for a link to one, or removed, gives no new connection, neither to
// the pool nor to the checkpoints, and nothing is read or written in the other file or made
// anew in the place of the removed one.
TEST_F(DBTest, LaterConnectionsAreToTheCheckedFileOnly) {
  namespace fs = std::filesystem;
  enum Swap { kExchange, kLink, kRemove };
  struct Case {
    const char* name;
    Swap swap;
    const char* says;
  };
  const Case kCases[] = {
      {"exchanged with another database", kExchange, "database replaced: "},
      {"replaced by a link to another database", kLink, " is a symbolic link"},
      {"removed", kRemove, "database replaced: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    const fs::path path = folder / "velmorandi.db";
    const fs::path other = folder / "other.db";
    auto d = DB::Open(path.string());
    ASSERT_TRUE(d) << d.error().message();
    {
      auto first = (*d)->Acquire();  // the pool's one connection, held: the next one is new
      ASSERT_TRUE(first);
      ASSERT_TRUE((*first)->Exec(kSchema));
      ASSERT_TRUE(fs::exists(path.string() + "-wal"));
      const std::string otherBytes = MakeOtherDatabase(other);
      switch (c.swap) {
        case kExchange:
          ASSERT_EQ(::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
          break;
        case kLink:
          fs::rename(path, folder / "moved.db");
          fs::create_symlink(other, path);
          break;
        case kRemove: fs::remove(path); break;
      }
      const fs::path otherNow = c.swap == kExchange ? path : other;
      auto next = (*d)->Acquire();
      ASSERT_FALSE(next);
      EXPECT_NE(next.error().message().find(c.says), std::string::npos) << next.error().message();
      EXPECT_NE(next.error().message().find(path.string()), std::string::npos) << next.error().message();
      {
        BackgroundCheckpoints checkpoints(**d);
        EXPECT_FALSE((*d)->checkpointsElsewhere());
      }
      EXPECT_EQ(ReadWholeFile(otherNow), otherBytes);
      if (c.swap == kLink) EXPECT_FALSE(fs::exists(other.string() + "-wal"));
      if (c.swap == kRemove) EXPECT_FALSE(fs::exists(path));
      // The connection opened before goes on with the file it opened.
      EXPECT_TRUE((*first)->Run("insert into files (path) values ('/mine')"));
      if (c.swap == kRemove) {
        // Opened again while the first DB still is open: the file made anew is the new DB's.
        auto again = DB::Open(path.string());
        ASSERT_TRUE(again) << again.error().message();
        auto conn = (*again)->Acquire();
        ASSERT_TRUE(conn) << conn.error().message();
        EXPECT_TRUE((*conn)->Exec(kSchema));
      }
    }
  }
}

// The guard under SQLite opens the database's files itself, whatever happened since the names
// were checked: a companion that is not the user's alone (a journal another user put there as
// the database was being made, one the user left readable, a link) is never opened, so nothing
// is written into it, and a companion SQLite makes is owner-only whatever mode it asks for.
TEST_F(DBTest, EveryOpenSqliteMakesOfTheDatabaseFilesIsChecked) {
  namespace fs = std::filesystem;
  sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
  ASSERT_NE(vfs, nullptr);
  auto sqliteOpen = reinterpret_cast<int (*)(const char*, int, int)>(vfs->xGetSystemCall(vfs, "open"));
  ASSERT_NE(sqliteOpen, nullptr);
  const std::string full = fs::canonical(dir_).string() + "/velmorandi.db";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    const char* suffix;
    mode_t mode;  // of the planted file; 0: none is planted
    bool others;  // planted as another user's
    bool opens;
  };
  const Case kCases[] = {
      {"journal of another user", "-journal", 0666, true, false},
      {"journal of the user, open to all", "-journal", 0644, false, false},
      {"log of another user", "-wal", 0600, true, false},
      {"journal to make", "-journal", 0, false, true},
      {"rollback journal of the user", "-journal", 0600, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.others && !root) continue;  // only root can give a file away
    const std::string name = full + c.suffix;
    fs::remove(name);
    std::string bytes;
    if (c.mode != 0) {
      bytes = std::string(4096, '\x5a');
      std::ofstream(name, std::ios::binary) << bytes;
      ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
      if (c.others) ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    }
    const mode_t was = ::umask(0);
    const int fd = sqliteOpen(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ::umask(was);
    if (!c.opens) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(ReadWholeFile(name), bytes);
    } else {
      ASSERT_GE(fd, 0);
      struct stat st {};
      ASSERT_EQ(::fstat(fd, &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      EXPECT_EQ(st.st_uid, ::geteuid());
      ::close(fd);
    }
    fs::remove(name);
  }
  // A link where a companion goes, and the database itself exchanged for another file.
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "kept";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(target, full + "-journal");
  EXPECT_EQ(sqliteOpen((full + "-journal").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600), -1);
  EXPECT_EQ(ReadWholeFile(target), "kept");
  fs::remove(full + "-journal");
  ASSERT_EQ(::renameat2(AT_FDCWD, full.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE), 0);
  EXPECT_EQ(sqliteOpen(full.c_str(), O_RDONLY | O_CLOEXEC, 0), -1);
  ASSERT_EQ(::renameat2(AT_FDCWD, full.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE), 0);
  const int fd = sqliteOpen(full.c_str(), O_RDONLY | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  // Files of no database the scanner opened are SQLite's business alone.
  const int plain = sqliteOpen(target.c_str(), O_RDONLY | O_CLOEXEC, 0);
  EXPECT_GE(plain, 0);
  if (plain >= 0) ::close(plain);
}

// The database's folder is one where no one else can move, replace or remove its files: the
// user's own or root's, writable by others only with the sticky bit. Anything else is refused
// before a file is made there, with a message that says why and to run in a folder of one's own.
TEST_F(DBTest, DatabaseFolderMustBeTheUsersOwn) {
  namespace fs = std::filesystem;
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;  // whose own group is 65534 too
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // kNobody: another user's (as root only)
    gid_t group;  // kNobody: the other user's group (as root only); else the user's
    const char* says;  // empty: accepted
  };
  const uid_t me = ::geteuid();
  const gid_t mine = ::getegid();
  const Case kCases[] = {
      {"the user's own", 0700, me, mine, ""},
      {"readable by all", 0755, me, mine, ""},
      {"sticky and open to all", 01777, me, mine, ""},
      {"open to all", 0777, me, mine, "which lets others write it (mode 0777) and has no sticky bit"},
      {"open to others", 0703, me, mine, "which lets others write it (mode 0703) and has no sticky bit"},
      {"the other user's group may write", 02775, me, kNobody,
       "which lets others write it (mode 2775) and has no sticky bit"},
      {"sticky, the other user's group may write", 03775, me, kNobody, ""},
      // root's own group, which no other user has here: as good as the user's alone.
      {"a group of the user's alone may write", 02775, me, 0, ""},
      {"another user's", 0755, kNobody, mine, "which belongs to nobody (uid 65534), who may move"},
      {"another user's, sticky", 01777, kNobody, mine, "which belongs to nobody (uid 65534), who may move"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if ((c.owner == kNobody || c.group == kNobody || c.group == 0) && !root) continue;
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const auto before = FolderState(folder);
    auto d = DB::Open((folder / "velmorandi.db").string());
    if (*c.says == '\0') {
      EXPECT_TRUE(d) << d.error().message();
      continue;
    }
    ASSERT_FALSE(d);
    EXPECT_TRUE(doriziveze::common::Is(d.error(), kErrSharedFolder));
    const std::string& msg = d.error().message();
    EXPECT_EQ(msg.rfind("not a folder of your own: " + (folder / "velmorandi.db").string() + " would be in " +
                            fs::canonical(folder).string() + ", ",
                        0),
              0u)
        << msg;
    EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    EXPECT_NE(msg.find("; run velmorandi in a folder of your own"), std::string::npos) << msg;
    EXPECT_EQ(FolderState(folder), before);
  }
}

TEST_F(DBTest, BindCountMismatchIsAnError) {
  auto c = db_->Acquire();
  auto r = (*c)->Run("insert into files (path) values (?)", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("parameters"), std::string::npos);
  EXPECT_FALSE((*c)->Exec("not sql"));
}

}  // namespace
}  // namespace cmd
