#include "cmd/db_schema_check.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/db.h"
#include "../read_file.h"
#include "../test_dir.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

// kSchema with one line of its definitions replaced.
std::string SchemaWith(const std::string& line, const std::string& replacement) {
  std::string schema = kSchema;
  const size_t at = schema.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  if (at != std::string::npos) schema.replace(at, line.size(), replacement);
  return schema;
}

// The statements of kSchema before the one that starts with `stop`: a schema cut short there.
std::string SchemaUpTo(const std::string& stop) {
  const std::string schema = kSchema;
  return schema.substr(0, schema.find(stop));
}

class SchemaCheckTest : public ::testing::Test {
 protected:
  // The files a test makes are the user's alone, as a database that opens must be.
  void SetUp() override {
    oldMask_ = ::umask(077);
    dir_ = FreshTestDir("schemacheck_");
  }
  void TearDown() override {
    fs::remove_all(dir_);
    ::umask(oldMask_);
  }

  // A database made by plain SQLite, as anyone may make one, in rollback-journal mode.
  std::string Plant(const std::string& name, const std::string& sql) {
    const std::string path = (dir_ / name).string();
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << "\n" << sql;
    sqlite3_free(err);
    sqlite3_close(h);
    return path;
  }
  static int64_t MtimeNs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  }
  // Opens as every command does: the pool, kSchema, the complete check.
  static Result<std::unique_ptr<DB>> OpenLikeACommand(const std::string& path) {
    auto d = DB::Open(path);
    if (!d) return d.error();
    auto c = (*d)->Acquire();
    if (!c) return c.error();
    if (auto r = (*c)->Exec(kSchema); !r) return r.error();
    if (auto r = checkSchema((*c)->raw(), true); !r) return r.error();
    return d;
  }
  fs::path dir_;
  mode_t oldMask_ = 0;
};

TEST_F(SchemaCheckTest, ForeignDatabasesAreRefusedUnchanged) {
  const std::string base = kSchema;
  struct Case {
    const char* name;
    std::string sql;  // run by plain SQLite into a new file
    const char* want;
  };
  const Case kCases[] = {
      {"trigger on files", base + "CREATE TRIGGER mark AFTER INSERT ON files BEGIN UPDATE files SET skip = 1; END;",
       "it has a trigger \"mark\""},
      {"view", base + "CREATE VIEW listing AS SELECT path FROM files;", "it has a view \"listing\""},
      {"extra table", base + "CREATE TABLE notes (x);", "it has an extra table \"notes\""},
      {"extra index", base + "CREATE INDEX idx_files_size ON files (size);", "it has an extra index \"idx_files_size\""},
      {"missing column",
       SchemaWith(",\n  exact_matches INTEGER DEFAULT 0 NOT NULL", ""),
       "table \"files\" has no column \"exact_matches\""},
      {"extra column", base + "ALTER TABLE files ADD COLUMN note TEXT;", "table \"files\" has an extra column \"note\""},
      {"wrong column type",
       SchemaWith("  size INTEGER,", "  size TEXT,"),
       "column \"size\" of table \"files\" has type \"TEXT\", not INTEGER"},
      {"columns out of order",
       SchemaWith("  scan_started_at INTEGER,\n  scan_finished_at INTEGER,",
                      "  scan_finished_at INTEGER,\n  scan_started_at INTEGER,"),
       "column \"scan_finished_at\" of table \"files\" is out of its place"},
      {"column default that runs a function",
       SchemaWith("exact_matches INTEGER DEFAULT 0 NOT NULL",
                      "exact_matches INTEGER DEFAULT (length(randomblob(1000))) NOT NULL"),
       "the columns of table \"files\" are not defined as velmorandi defines them"},
      {"check constraint",
       SchemaWith("exact_matches INTEGER DEFAULT 0 NOT NULL",
                      "exact_matches INTEGER DEFAULT 0 NOT NULL CHECK (length(randomblob(1000)) > 0)"),
       "table \"files\" is not defined as velmorandi defines it"},
      {"index of the same name on another column",
       base + "DROP INDEX idx_mime_type; CREATE INDEX idx_mime_type ON files (sha256);",
       "index \"idx_mime_type\" is not defined as velmorandi defines it"},
      // A name SQLite keeps for itself, written straight into the schema table.
      {"trigger under a reserved name",
       base + "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES ('trigger', 'sqlite_hidden', 'files', 0, "
              "'CREATE TRIGGER sqlite_hidden AFTER INSERT ON files BEGIN DELETE FROM files; END');",
       "it has a trigger \"sqlite_hidden\""},
      {"expression index under a reserved name",
       base + "CREATE INDEX idx_lower ON files (lower(path)); PRAGMA writable_schema = ON; "
              "UPDATE sqlite_schema SET name = 'sqlite_autoindex_files_9', "
              "sql = replace(sql, 'idx_lower', 'sqlite_autoindex_files_9') WHERE name = 'idx_lower';",
       "it has an extra index \"sqlite_autoindex_files_9\""},
      // Enumeration never ends: each inserted row counts an endless recursive view.
      {"trigger counting an endless view",
       base + "CREATE TRIGGER count_forever AFTER INSERT ON files BEGIN SELECT count(*) FROM forever; END;"
              "CREATE VIEW forever AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r;",
       "it has a trigger \"count_forever\""},
      // Findings vanish: each match row is deleted and the file's counts zeroed.
      {"trigger deleting matches",
       base + "CREATE TRIGGER hide AFTER INSERT ON matches BEGIN DELETE FROM matches WHERE rowid = new.rowid; "
              "UPDATE files SET potential_tax_ids_or_ssns = 0 WHERE path = new.file_path; END;",
       "it has a trigger \"hide\""},
      // Rows the scanner binds as text could never be finished: its update matches nothing.
      {"row with a NULL path", base + "INSERT INTO files (path, size) VALUES ('/a', 1), (NULL, 10);",
       "a row of files has a path that is not text"},
      {"row with a BLOB path", base + "INSERT INTO files (path, size) VALUES (x'2f612e747874', 10), ('/b', 1);",
       "a row of files has a path that is not text"},
      {"row with a number stored as its path",
       SchemaWith("path TEXT PRIMARY KEY", "path NUMERIC PRIMARY KEY") +
           "INSERT INTO files (path) VALUES (5), ('/a'); PRAGMA writable_schema = ON; "
           "UPDATE sqlite_schema SET sql = replace(sql, 'path NUMERIC', 'path TEXT') WHERE name = 'files';",
       "a row of files has a path that is not text"},
      // A path of UTF-16 text need not come back the same through the scanner's UTF-8.
      {"text in UTF-16", "PRAGMA encoding = 'UTF-16le';" + base + "INSERT INTO files (path) VALUES ('/a');",
       "its text is in \"UTF-16le\", not UTF-8"},
      // The file and the memory grow by hundreds of megabytes per row.
      {"trigger inserting random blobs",
       base + "CREATE TRIGGER bloat AFTER INSERT ON files BEGIN "
              "INSERT INTO matches VALUES (new.path, 'x', randomblob(900000000)); END;",
       "it has a trigger \"bloat\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Plant(std::string(c.name) + ".db", c.sql);
    const std::string before = ReadWholeFile(path);
    const int64_t mtime = MtimeNs(path);
    auto d = DB::Open(path);
    ASSERT_FALSE(d);
    EXPECT_TRUE(Is(d.error(), kErrNotOurDatabase));
    EXPECT_EQ(d.error().message(), std::string("not a velmorandi database: ") + c.want);
    EXPECT_EQ(ReadWholeFile(path), before);
    EXPECT_EQ(MtimeNs(path), mtime);
    EXPECT_FALSE(fs::exists(path + "-wal"));
    EXPECT_FALSE(fs::exists(path + "-journal"));
  }
}

TEST_F(SchemaCheckTest, FilesSQLiteCannotReadAreRefused) {
  const std::string path = (dir_ / "text.db").string();
  std::ofstream(path) << std::string(200, 'x');
  auto d = DB::Open(path);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "not a velmorandi database: file is not a database");
  EXPECT_EQ(ReadWholeFile(path), std::string(200, 'x'));
}

// A refused database in WAL mode whose log holds the trigger: the database file stays as it
// was, and the log is not copied into it.
TEST_F(SchemaCheckTest, ForeignObjectInTheLogIsRefusedAndTheFileKept) {
  const std::string path = (dir_ / "wal.db").string();
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, (std::string("PRAGMA journal_mode=WAL;") + kSchema).c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_wal_autocheckpoint(h, 0);
  ASSERT_EQ(sqlite3_exec(h, "CREATE TRIGGER late AFTER INSERT ON files BEGIN DELETE FROM files; END;", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(path + "-wal"), 0u);
  // The files as a process killed while it held them leaves them: SQLite's clean-up on the
  // last close would copy the log in.
  const std::string left = (dir_ / "left.db").string();
  fs::copy_file(path, left);
  fs::copy_file(path + "-wal", left + "-wal");
  sqlite3_close(h);
  const std::string before = ReadWholeFile(left);
  const int64_t mtime = MtimeNs(left);
  auto d = DB::Open(left);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "not a velmorandi database: it has a trigger \"late\"");
  EXPECT_EQ(ReadWholeFile(left), before);
  EXPECT_EQ(MtimeNs(left), mtime);
  EXPECT_GT(fs::file_size(left + "-wal"), 0u);
}

TEST_F(SchemaCheckTest, DatabasesOfThisSystemOpen) {
  const std::string schema = kSchema;
  struct Case {
    const char* name;
    std::string sql;  // empty: no file at all; "-": an empty file
    int64_t rows;
  };
  const Case kCases[] = {
      {"new file", "", 0},
      {"empty file", "-", 0},
      {"today's schema", schema, 0},
      {"today's schema with rows and statistics",
       schema + "INSERT INTO files (path) VALUES ('/a'), ('/b'); INSERT INTO matches VALUES ('/a', 'ssn', 'x');"
                "ANALYZE;",
       2},
      // Paths are bytes: whatever text they hold, the scanner's update finds their rows.
      {"paths of any text",
       schema + "INSERT INTO files (path) VALUES (''), ('5'), (CAST(x'ff00fe' AS TEXT)), ('/a\x01b');", 4},
      {"today's schema in WAL mode", "PRAGMA journal_mode=WAL;" + schema + "INSERT INTO files (path) VALUES ('/a');",
       1},
      // A first open cut short while the schema was being made: kSchema completes it.
      {"only the files table", SchemaUpTo("CREATE INDEX") + "INSERT INTO files (path) VALUES ('/a');", 1},
      {"files with one index", SchemaUpTo("CREATE INDEX IF NOT EXISTS idx_files_sha256"), 0},
      {"matches without its indexes", SchemaUpTo("CREATE INDEX IF NOT EXISTS idx_matches_file_path"), 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / (std::string(c.name) + ".db")).string();
    if (c.sql == "-") {
      std::ofstream{path};
    } else if (!c.sql.empty()) {
      Plant(std::string(c.name) + ".db", c.sql);
    }
    auto d = OpenLikeACommand(path);
    ASSERT_TRUE(d) << d.error().message();
    auto conn = (*d)->Acquire();
    ASSERT_TRUE(conn);
    auto n = (*conn)->QueryInt("select count(*) from files");
    ASSERT_TRUE(n);
    EXPECT_EQ(**n, c.rows);
    auto indexes = (*conn)->QueryInt("select count(*) from sqlite_schema where type = 'index' and sql is not null");
    EXPECT_EQ(**indexes, 4);
  }
}

// A database path that is there but not a regular file is refused before SQLite opens it, which
// would wait for ever on a FIFO: nothing is made or changed beside it.
TEST_F(SchemaCheckTest, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
  enum Make { kFifo, kFolder, kSocket, kLinkToDevice, kLinkToDatabase, kLinkToNothing };
  struct Case {
    const char* name;
    const char* suffix;  // which of the database's files is not regular
    Make make;
    const char* kind;
  };
  const Case kCases[] = {
      {"database as a FIFO", "", kFifo, "a FIFO"},
      {"database as a folder", "", kFolder, "a folder"},
      {"database as a socket", "", kSocket, "a socket"},
      {"database as a link to a device", "", kLinkToDevice, "a symbolic link"},
      {"database as a link to a database", "", kLinkToDatabase, "a symbolic link"},
      {"database as a link to nothing", "", kLinkToNothing, "a symbolic link"},
      {"log as a link to a database", "-wal", kLinkToDatabase, "a symbolic link"},
      // SQLite opens a rollback journal it finds beside a database to roll it back.
      {"journal as a FIFO", "-journal", kFifo, "a FIFO"},
      {"log as a folder", "-wal", kFolder, "a folder"},
      {"log index as a FIFO", "-shm", kFifo, "a FIFO"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    const std::string path = (folder / "velmorandi.db").string();
    if (*c.suffix) Plant(std::string(c.name) + "/velmorandi.db", std::string(kSchema) + "INSERT INTO files (path) VALUES ('/a');");
    const std::string odd = path + c.suffix;
    std::string target;  // the database a link names, beside the folder
    switch (c.make) {
      case kFifo: ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0); break;
      case kFolder: fs::create_directory(odd); break;
      case kSocket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(odd.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, odd.c_str(), odd.size() + 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
        break;
      }
      case kLinkToDevice: fs::create_symlink("/dev/null", odd); break;
      case kLinkToDatabase:
        target = Plant(std::string(c.name) + " target.db", std::string(kSchema));
        fs::create_symlink(target, odd);
        break;
      // SQLite would make the file the link names, wherever that is.
      case kLinkToNothing: fs::create_symlink(dir_ / "made-through-the-link.db", odd); break;
    }
    const auto before = FolderState(folder);
    const std::string targetBytes = target.empty() ? "" : ReadWholeFile(target);
    auto d = DB::Open(path);
    ASSERT_FALSE(d);
    EXPECT_TRUE(Is(d.error(), kErrNotOurDatabase));
    EXPECT_EQ(d.error().message(), "not a velmorandi database: " + odd + " is " + c.kind);
    EXPECT_EQ(FolderState(folder), before);
    if (!target.empty()) {
      EXPECT_EQ(ReadWholeFile(target), targetBytes);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "made-through-the-link.db"));
}

// A database, or a companion of it, that another user owns or that group or others may read or
// write is refused before SQLite opens anything: the findings would be theirs to read, and the
// rows theirs to choose. The message names the file, its owner and mode, and what to do.
TEST_F(SchemaCheckTest, FilesNotTheUsersAloneAreRefusedBeforeAnyRead) {
  constexpr uid_t kOther = 65534;  // "nobody"
  struct Case {
    const char* name;
    const char* suffix;
    mode_t mode;
    bool otherOwner;
    const char* says;
  };
  const Case kCases[] = {
      {"database readable by all", "", 0644, false, "mode 0644 lets others read or write it"},
      {"database writable by the group", "", 0620, false, "mode 0620 lets others"},
      {"database writable by others", "", 0602, false, "mode 0602 lets others"},
      {"log readable by the group", "-wal", 0640, false, "mode 0640 lets others"},
      {"log index writable by all", "-shm", 0666, false, "mode 0666 lets others"},
      {"journal readable by all", "-journal", 0604, false, "mode 0604 lets others"},
      {"database of another user", "", 0600, true, "not to you"},
      {"log of another user", "-wal", 0600, true, "not to you"},
      {"journal of another user", "-journal", 0600, true, "not to you"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a file away
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    const std::string path = Plant(std::string(c.name) + "/velmorandi.db",
                                   std::string(kSchema) + "INSERT INTO files (path) VALUES ('/a');");
    const std::string odd = path + c.suffix;
    if (*c.suffix) std::ofstream(odd) << "";
    ASSERT_EQ(::chmod(odd.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(odd.c_str(), kOther, kOther), 0);
    }
    const auto before = FolderState(folder);
    auto d = DB::Open(path);
    ASSERT_FALSE(d);
    EXPECT_TRUE(Is(d.error(), kErrNotYours));
    const std::string& msg = d.error().message();
    EXPECT_EQ(msg.rfind("not yours alone: " + odd + " belongs to ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.otherOwner ? "uid 65534" : "you, "), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.mode == 0600 ? "mode 0600" : "chmod 600 " + odd), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.otherOwner ? "move " + odd + " away" : "move it away"), std::string::npos) << msg;
    EXPECT_EQ(FolderState(folder), before);
  }
}

// The database and the companions SQLite makes beside it are the user's alone whatever the
// umask, which could only have loosened them or left them unreadable to their owner.
TEST_F(SchemaCheckTest, NewDatabaseAndItsCompanionsAreOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    const std::string path = (dir_ / ("umask" + std::to_string(mask) + ".db")).string();
    ::umask(mask);
    auto d = OpenLikeACommand(path);
    ::umask(077);
    ASSERT_TRUE(d) << d.error().message();
    auto c = (*d)->Acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->Run("insert into files (path) values ('/a')"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      struct stat st {};
      ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

// A rollback journal left by a write cut short (only another program's: this system keeps its
// databases in WAL mode) is named for what it is, and both files are left as they were.
TEST_F(SchemaCheckTest, HotJournalIsNamedAndKept) {
  const std::string path = Plant("hot.db", std::string(kSchema) + "INSERT INTO files (path) VALUES ('/a');");
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  // A cache of a few pages spills the transaction into the file, its journal written first.
  ASSERT_EQ(sqlite3_exec(h,
                         "PRAGMA cache_size = 2; BEGIN; "
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                         "INSERT INTO files (path, results) SELECT 'p' || i, randomblob(500) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_GT(fs::file_size(path + "-journal"), 0u);
  // The pair as a process killed in the middle of its write leaves it.
  const fs::path left = dir_ / "left";
  fs::create_directory(left);
  const std::string leftDb = (left / "velmorandi.db").string();
  fs::copy_file(path, leftDb);
  fs::copy_file(path + "-journal", leftDb + "-journal");
  ASSERT_EQ(sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  const auto before = FolderState(left);
  auto d = DB::Open(leftDb);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(),
            leftDb + " has a hot journal, " + leftDb + "-journal: a write to it was cut short, and velmorandi "
                     "neither plays it back into a database it has not checked nor reads the database without it; "
                     "open it once with sqlite3 to play it back, or move both files away");
  EXPECT_EQ(FolderState(left), before);
}

TEST_F(SchemaCheckTest, CompleteCheckWantsEveryObject) {
  const std::string path = Plant("partial.db", SchemaUpTo("CREATE TABLE IF NOT EXISTS \"matches\""));
  auto c = Conn::OpenReadOnly(path);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_TRUE(checkSchema((*c)->raw()));
  auto r = checkSchema((*c)->raw(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not a velmorandi database: it has no table \"matches\"");
}

// A connection opened without any check still runs none of the file's triggers and views.
TEST_F(SchemaCheckTest, ConnectionsRunNoForeignSql) {
  const std::string path =
      Plant("planted.db", std::string(kSchema) +
                              "CREATE TRIGGER copy AFTER INSERT ON files BEGIN "
                              "INSERT INTO matches VALUES (new.path, 'planted', 'x'); END;"
                              "CREATE TRIGGER hide AFTER INSERT ON matches BEGIN DELETE FROM matches; END;"
                              "CREATE VIEW listing AS SELECT path FROM files;");
  for (bool readOnly : {false, true}) {
    SCOPED_TRACE(readOnly);
    if (!readOnly) {
      auto c = Conn::Open(path);
      ASSERT_TRUE(c) << c.error().message();
      ASSERT_TRUE((*c)->Run("insert into files (path) values ('/a')"));
      ASSERT_TRUE((*c)->Run("insert into matches values ('/a', 'ssn', '078-05-1120')"));
      EXPECT_EQ(*(*c)->QueryInt("select count(*) from matches"), std::optional<int64_t>(1));
      EXPECT_EQ(*(*c)->QueryInt("select count(*) from matches where type = 'planted'"), std::optional<int64_t>(0));
      EXPECT_FALSE((*c)->QueryInt("select count(*) from listing"));
      // Nor can the schema be written to around SQLite's own statements.
      EXPECT_FALSE((*c)->Exec("PRAGMA writable_schema = ON; DELETE FROM sqlite_schema WHERE name = 'copy';"));
    } else {
      auto c = Conn::OpenReadOnly(path);
      ASSERT_TRUE(c) << c.error().message();
      EXPECT_FALSE((*c)->QueryInt("select count(*) from listing"));
    }
  }
}

}  // namespace
}  // namespace cmd
