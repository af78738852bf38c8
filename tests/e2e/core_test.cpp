// Runs the built scanner in a fresh folder per test and checks its output, exit status and
// the database it leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../read_file.h"
#include "../test_dir.h"
#include "../ziputil/zip_fixture.h"
#include "program.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;

using e2e::RunResult;

class CoreE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("e2ecore_");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the scanner with `args` (already shell-quoted) inside the test folder, after the
  // command words `prefix` when given.
  RunResult Run(const std::string& args, const std::string& prefix = "") {
    e2e::Launch how;
    how.out = ".out";
    how.err = ".err";
    RunResult r = e2e::RunVelmorandi(dir_, args, prefix, how);
    fs::remove(dir_ / ".out");
    fs::remove(dir_ / ".err");
    return r;
  }
  // Runs the shell command line inside the test folder with a pseudo-terminal as its standard
  // input, output and error, as a user's terminal would be; `out` is all the terminal got.
  RunResult RunInTerminal(const std::string& commandLine) {
    return e2e::RunInTerminal(dir_, {"/bin/sh", "-c", commandLine});
  }
  static bool Raw(const std::string& s) {
    return s.find('\x1b') != std::string::npos || s.find('\x07') != std::string::npos ||
           s.find("\xc2\x9b") != std::string::npos;
  }
  bool HasDB() const { return fs::exists(dir_ / "velmorandi.db"); }
  // The command words that run a command as the unprivileged user "nobody" where the test runs
  // as root, "" where it does not; none where setpriv cannot drop privileges here.
  static std::optional<std::string> AsNobody() {
    if (::geteuid() != 0) return "";
    const std::string words = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (std::system((words + "true").c_str()) != 0) return std::nullopt;
    return words;
  }
  // Each command line fails with status 1 and exactly `err` on standard error, before the
  // database is opened.
  struct Refusal {
    const char* args;
    const char* err;
  };
  template <size_t N>
  void ExpectRefused(const Refusal (&cases)[N]) {
    for (const Refusal& c : cases) {
      SCOPED_TRACE(c.args);
      RunResult r = Run(c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(HasDB());
    }
  }
  int64_t Query(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "velmorandi.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      v = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
  }

  fs::path dir_;
};

TEST_F(CoreE2ETest, VersionPrintsOneLineAndTouchesNothing) {
  RunResult r = Run("version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("Velmorandi ") + velmorandi::kVersion + "\n");
  EXPECT_FALSE(HasDB());
}

TEST_F(CoreE2ETest, MissingPathFailsBeforeOpeningDatabase) {
  RunResult r = Run("enumerate");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "must specify path to enumerate\n");
  EXPECT_FALSE(HasDB());
}

TEST_F(CoreE2ETest, UnknownCommandIsAnError) {
  RunResult r = Run("frobnicate");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("frobnicate"), std::string::npos);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(HasDB());
}

TEST_F(CoreE2ETest, HelpShowsLongTexts) {
  RunResult root = Run("--help");
  EXPECT_EQ(root.status, 0);
  EXPECT_NE(root.out.find(" * Data Leak Prevention (DLP)\n"), std::string::npos);
  EXPECT_NE(root.out.find("enumerate files at path"), std::string::npos);
  RunResult sub = Run("enumerate --help");
  EXPECT_EQ(sub.status, 0);
  EXPECT_NE(sub.out.find("marking skip=true in the database."), std::string::npos);
  EXPECT_FALSE(HasDB());
}

TEST_F(CoreE2ETest, ReportInEmptyFolderCreatesDatabaseAndPrintsZeros) {
  RunResult r = Run("report");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Velmorandi Report\n\n      Total Files Size:0 B\n   Total Files Scanned:0\n Total Files Unscanned:0\n"
            "\nMime Type Counts\n\nTop 25 Files Per PII Type\n");
  ASSERT_TRUE(HasDB());
  EXPECT_EQ(Query("select count(*) from sqlite_master where type in ('table', 'index') and name not like 'sqlite_%'"),
            6);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "velmorandi.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CoreE2ETest, EnumerateThenReport) {
  fs::create_directories(dir_ / "tree" / "x");
  std::ofstream(dir_ / "tree" / "a.txt") << "hello";
  std::ofstream(dir_ / "tree" / "x" / "B.PDF") << "%PDF-";
  RunResult r = Run("enumerate tree");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Enumerating files at path \"tree\"\nEnumerating files at path tree\n2 files enumerated\n");
  EXPECT_EQ(Query("select count(*) from files where path like '%/tree/x/B.PDF' and extension = '.pdf'"), 1);
  RunResult again = Run("enumerate tree");
  EXPECT_EQ(again.out, r.out);
  RunResult missing = Run("enumerate nowhere");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Query("select count(*) from files"), 2);
  RunResult rep = Run("report");
  EXPECT_NE(rep.out.find("      Total Files Size:10 B\n"), std::string::npos);
  EXPECT_NE(rep.out.find(" Total Files Unscanned:2\n"), std::string::npos);
}

TEST_F(CoreE2ETest, UnreadableRootFailsBeforeAnythingIsRecorded) {
  std::ofstream(dir_ / "plain.txt") << "not a folder";
  const Refusal kCases[] = {
      {"enumerate /no/such/dir", "cannot read path \"/no/such/dir\": No such file or directory\n"},
      {"scan /no/such/dir", "cannot read path \"/no/such/dir\": No such file or directory\n"},
      {"scan plain.txt/below", "cannot read path \"plain.txt/below\": Not a directory\n"},
  };
  ExpectRefused(kCases);
  // An unreadable entry below a readable root is passed over as before.
  fs::create_directories(dir_ / "tree");
  std::ofstream(dir_ / "tree" / "a.txt") << "hello";
  fs::create_symlink(dir_ / "gone", dir_ / "tree" / "dangling");
  RunResult ok = Run("enumerate tree");
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(Query("select count(*) from files"), 1);
}

// A FIFO would block the open and /dev/zero never ends: both are refused before anything opens
// them, whatever branch the name would take (mailbox, archive), as is a folder.
TEST_F(CoreE2ETest, PathThatIsNoRegularFileIsRefusedAtOnce) {
  fs::create_directories(dir_ / "seed");
  std::ofstream(dir_ / "seed" / "a.txt") << "hello";
  ASSERT_EQ(Run("enumerate seed").status, 0);
  for (const char* fifo : {"pipe", "pipe.mbox", "pipe.zip"}) {
    ASSERT_EQ(::mkfifo((dir_ / fifo).c_str(), 0600), 0) << fifo;
  }
  fs::create_directories(dir_ / "folder.txt");
  const std::string kPaths[] = {(dir_ / "pipe").string(), (dir_ / "pipe.mbox").string(),
                                (dir_ / "pipe.zip").string(), "/dev/zero", (dir_ / "folder.txt").string()};
  for (const char* command : {"scanfile", "textextract"}) {
    for (const std::string& path : kPaths) {
      SCOPED_TRACE(std::string(command) + " " + path);
      // The timeout only turns a hang into a failure; a refusal takes no time.
      RunResult r = Run(std::string(command) + " '" + path + "'", "timeout 20 ");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      const std::string want = ": not a regular file: " + path + "\n";
      EXPECT_TRUE(r.err.size() > want.size() && r.err.compare(r.err.size() - want.size(), want.size(), want) == 0)
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(Query("select count(*) from files"), 1);
    }
  }
}

TEST_F(CoreE2ETest, RootFolderThatCannotBeOpenedFails) {
  // Root opens every folder, so as root the scanner runs as the unprivileged user "nobody".
  const std::optional<std::string> asUser = AsNobody();
  if (!asUser) GTEST_SKIP() << "setpriv cannot drop privileges here";
  // The other user writes the database here: open to all, and sticky as /tmp is, as a folder
  // others may write must be for a database.
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(dir_ / "locked");
  fs::create_directories(dir_ / "tree" / "locked");
  std::ofstream(dir_ / "tree" / "a.txt") << "hello";
  std::ofstream(dir_ / "tree" / "locked" / "hidden.txt") << "unseen";
  fs::permissions(dir_ / "locked", fs::perms::none);
  fs::permissions(dir_ / "tree" / "locked", fs::perms::none);
  for (const char* command : {"enumerate", "scan"}) {
    SCOPED_TRACE(command);
    RunResult r = Run(std::string(command) + " locked", *asUser);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "cannot read path \"locked\": Permission denied\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(HasDB());
  }
  // A folder below the root that cannot be opened is still passed over.
  RunResult below = Run("enumerate tree", *asUser);
  EXPECT_EQ(below.status, 0) << below.err;
  EXPECT_EQ(Query("select count(*) from files"), 1);
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  fs::permissions(dir_ / "tree" / "locked", fs::perms::owner_all);
}

// A database of this system someone added SQL to, planted in the folder a command runs in: every
// command refuses it before it writes anything, and nothing of the planted SQL ever runs.
TEST_F(CoreE2ETest, PlantedDatabaseIsRefusedWithNothingWritten) {
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  struct Case {
    const char* name;
    const char* sql;
    const char* message;
  };
  const Case kCases[] = {
      {"enumeration that never ends",
       "CREATE VIEW forever AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r;"
       "CREATE TRIGGER count_forever AFTER INSERT ON files BEGIN SELECT count(*) FROM forever; END;",
       "not a velmorandi database: it has a view \"forever\""},
      {"findings deleted",
       "CREATE TRIGGER hide AFTER INSERT ON matches BEGIN DELETE FROM matches WHERE rowid = new.rowid; "
       "UPDATE files SET potential_tax_ids_or_ssns = 0 WHERE path = new.file_path; END;",
       "not a velmorandi database: it has a trigger \"hide\""},
      {"blobs inserted",
       "CREATE TRIGGER bloat AFTER INSERT ON files BEGIN "
       "INSERT INTO matches VALUES (new.path, 'x', randomblob(900000000)); END;",
       "not a velmorandi database: it has a trigger \"bloat\""},
  };
  const fs::path db = dir_ / "velmorandi.db";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(db);
    ASSERT_EQ(Run("report").status, 0);  // today's schema, made by the scanner itself
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, c.sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    sqlite3_close(h);
    const std::string bytes = ReadWholeFile(db);
    struct stat before {};
    ASSERT_EQ(::stat(db.c_str(), &before), 0);
    for (const char* args : {"scan .", "enumerate .", "report", "scanfile notes.txt"}) {
      SCOPED_TRACE(args);
      RunResult r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(std::string(c.message) + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(ReadWholeFile(db), bytes);
      struct stat after {};
      ASSERT_EQ(::stat(db.c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }
  }
}

// On a shared machine a velmorandi.db in a folder every user may write can be someone else's:
// every command that opens the database refuses one that another user owns, or that group or
// others may read or write, in one line that names the file, its owner and mode and what to do,
// before it reads or writes anything there. Two users where the test runs as root (root and
// "nobody", each with the other's database); the loose mode only, as anyone else.
TEST_F(CoreE2ETest, DatabaseNotTheUsersAloneIsRefusedByEveryCommand) {
  const bool root = ::geteuid() == 0;
  const std::optional<std::string> asOther = AsNobody();  // used only as root
  if (!asOther) GTEST_SKIP() << "setpriv cannot drop privileges here";
  // Sticky and open to all, as /tmp is.
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  fs::permissions(dir_ / "notes.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  struct Case {
    const char* name;
    bool madeByOther;  // the database is made by the other user, else by the test's own
    bool runByOther;   // the commands run as the other user
    mode_t mode;       // given to the database once made
    std::vector<std::string> says;
  };
  const Case kCases[] = {
      {"another user's database, open to all", true, false, 0666,
       {"belongs to ", " (uid 65534), not to you, root (uid 0), mode 0666: ",
        "run velmorandi in a folder of your own, or move velmorandi.db away\n"}},
      // In a sticky folder of another's, the user cannot move it away: the message says so.
      {"another user's database, theirs alone", false, true, 0600,
       {"belongs to root (uid 0), not to you, ", " (uid 65534), mode 0600: ",
        "in a shared folder with the sticky bit (as /tmp) nobody but its owner can move or remove velmorandi.db",
        ": run velmorandi in a folder of your own\n"}},
      {"the user's own database, readable by all", false, false, 0644,
       {"belongs to you, ", " but its mode 0644 lets others read or write it: ",
        "(chmod 600 velmorandi.db), or move it away\n"}},
  };
  const fs::path db = dir_ / "velmorandi.db";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if ((c.madeByOther || c.runByOther) && !root) continue;  // one user only
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    ASSERT_EQ(Run("report", c.madeByOther ? *asOther : "").status, 0);
    ASSERT_EQ(::chmod(db.c_str(), c.mode), 0);
    const std::vector<std::string> before = FolderState(dir_);
    // `serve` and the terminal viewer would run on if they were let in.
    const std::string prefix = (c.runByOther ? *asOther : "") + "timeout -k 5 60 ";
    for (const char* args : {"scan .", "enumerate .", "report", "scanfile notes.txt", "textextract notes.txt",
                             "serve", ""}) {
      SCOPED_TRACE(args);
      RunResult r = Run(args, prefix);
      EXPECT_EQ(r.status, 1);
      // enumerate names its root before it opens the database.
      EXPECT_EQ(r.out, std::string(args) == "enumerate ." ? "Enumerating files at path \".\"\n" : "");
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(": not yours alone: velmorandi.db "), std::string::npos) << r.err;
      for (const std::string& part : c.says) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
      EXPECT_EQ(FolderState(dir_), before);
    }
  }
}

// The commands that open the database, each as a shell-quoted argument list.
constexpr const char* kEveryDatabaseCommand[] = {"scan .", "enumerate .", "report", "scanfile notes.txt",
                                                 "textextract notes.txt", "serve", ""};

// A folder another user may write without the sticky bit, or one of theirs, is no place for the
// database: they could swap it for a link to one of theirs between two connections, and so get
// the user's findings or feed the viewers theirs. Every command that opens the database refuses
// it in one line that says why and what to do, and makes nothing there.
TEST_F(CoreE2ETest, FolderOthersMayWriteIsRefusedByEveryCommand) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's needs root to make";
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* why;
  };
  const Case kCases[] = {
      {"a folder of the other user's, open to all", 65534, 0, 0777, "which belongs to nobody (uid 65534)"},
      {"a folder the other user's group may write", 0, 65534, 02775,
       "which lets others write it (mode 2775) and has no sticky bit"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chown(dir_.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), c.mode), 0);
    const std::vector<std::string> before = FolderState(dir_);
    for (const char* args : kEveryDatabaseCommand) {
      SCOPED_TRACE(args);
      RunResult r = Run(args, "timeout -k 5 60 ");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(": not a folder of your own: velmorandi.db would be in " + fs::canonical(dir_).string() +
                           ", " + c.why),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("; run velmorandi in a folder of your own\n"), std::string::npos) << r.err;
      EXPECT_EQ(FolderState(dir_), before);
    }
  }
  ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
}

// In a shared folder with the sticky bit (as /tmp) another user may still put a file of theirs
// under a companion's name, which the user cannot move away: a rollback journal of random bytes
// planted before the database is made, or beside the user's database. Every command refuses
// it, in one line that names the file and its owner, says why it stays and to run in a folder
// of one's own; nothing is written into it or made beside it.
TEST_F(CoreE2ETest, AnotherUsersJournalInAStickyFolderIsNeverWritten) {
  const std::optional<std::string> asUser = AsNobody();
  if (!asUser || asUser->empty()) GTEST_SKIP() << "needs root, to run as nobody beside a file of root's";
  fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  fs::permissions(dir_ / "notes.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const fs::path journal = dir_ / "velmorandi.db-journal";
  std::string bytes(4096, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (bool databaseFirst : {false, true}) {
    SCOPED_TRACE(databaseFirst ? "beside the user's database" : "before the database is made");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(dir_ / (std::string("velmorandi.db") + suffix));
    if (databaseFirst) ASSERT_EQ(Run("report", *asUser).status, 0);
    std::ofstream(journal, std::ios::binary) << bytes;
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::vector<std::string> before = FolderState(dir_);
    for (const char* args : kEveryDatabaseCommand) {
      SCOPED_TRACE(args);
      RunResult r = Run(args, *asUser + "timeout -k 5 60 ");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(": not yours alone: velmorandi.db-journal belongs to root (uid 0), not to you, nobody "
                           "(uid 65534), mode 0604: "),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("in a shared folder with the sticky bit (as /tmp) nobody but its owner can move or "
                           "remove velmorandi.db-journal"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(": run velmorandi in a folder of your own\n"), std::string::npos) << r.err;
      EXPECT_EQ(ReadWholeFile(journal), bytes);
      EXPECT_EQ(FolderState(dir_), before);
    }
  }
}

// A recorded path whose folder another user swapped for a link, after the user enumerated
// their share, to a folder of the user's that they cannot read themselves: the scan reads no
// byte through the link and records nothing of the user's private file under the share's path;
// scanfile of the share's path reads the file the user named, under the path it resolves to.
TEST_F(CoreE2ETest, LinkOnTheWayOfARecordedPathIsNotFollowed) {
  const std::optional<std::string> asOther = AsNobody();
  if (!asOther || asOther->empty()) GTEST_SKIP() << "needs root, to be two users";
  const fs::path share = dir_ / "share";
  const fs::path priv = dir_ / "private";
  fs::create_directories(share / "sub");
  fs::create_directories(priv);
  std::ofstream(share / "sub" / "taxes.txt") << "nothing here\n";
  std::ofstream(priv / "taxes.txt") << "card 5555555555554444\n";
  fs::permissions(priv, fs::perms::owner_all);
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + share.string() + "'").c_str()), 0);
  ASSERT_EQ(Run("enumerate share").status, 0);
  // The other user, who can write the share, swaps the folder for a link; their own look
  // through it is refused.
  const std::string swap = *asOther + "sh -c 'mv share/sub share/sub.old && ln -s \"" + priv.string() +
                           "\" share/sub && ! cat share/sub/taxes.txt 2>/dev/null'";
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + swap).c_str()), 0);
  const std::string recorded = fs::canonical(share).string() + "/sub/taxes.txt";
  RunResult r = Run("scan share", "timeout -k 5 120 ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("not a regular file: " + recorded + " (the path runs through a symbolic link)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Query("select count(*) from matches where text = '5555555555554444'"), 0);
  EXPECT_EQ(Query("select count(*) from files where path like '%/private/%'"), 0);
  EXPECT_EQ(Query("select count(*) from files where path = '" + recorded +
                  "' and results like '%runs through a symbolic link%'"),
            1);
  RunResult named = Run("scanfile share/sub/taxes.txt");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find(fs::canonical(priv).string() + "/taxes.txt"), std::string::npos) << named.out;
  EXPECT_EQ(Query("select count(*) from files where path = '" + recorded + "' and results like '%5555%'"), 0);
}

// A rule file that is not a regular file of the user's that only they may change, of bounded
// size, ends each command that reads it before it scans, in one line that names the file and
// what is wrong: a FIFO would hang it, a link to a device read without end, and another user's
// rules would be taken for the user's own. No such file still means no rules.
TEST_F(CoreE2ETest, RuleFilesThatAreNotTheUsersOwnAreRefused) {
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  const bool root = ::geteuid() == 0;
  enum Plant { kFifo, kDevice, kOthers, kLoose, kLarge };
  struct Case {
    const char* name;
    const char* file;
    Plant plant;
    std::string says;
  };
  const std::vector<Case> kCases = {
      {"a FIFO of custom rules", "custom_regex.json", kFifo, "it is a FIFO, not a regular file"},
      {"exact matches linked to /dev/zero", "exact-match.json", kDevice, "it is a character device, not a regular file"},
      {"custom rules of another user, open to all", "custom_regex.json", kOthers,
       "it belongs to nobody (uid 65534), not to you, root (uid 0)"},
      {"exact matches others may change", "exact-match.json", kLoose, "its mode 0664 lets others change it"},
      {"exact matches larger than any rule set", "exact-match.json", kLarge,
       "it holds 16777217 bytes, more than the 16777216 a rule file may"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.plant == kOthers && !root) continue;
    const fs::path file = dir_ / c.file;
    switch (c.plant) {
      case kFifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case kDevice: fs::create_symlink("/dev/zero", file); break;
      case kOthers:
      case kLoose:
        std::ofstream(file) << (std::string(c.file) == "exact-match.json" ? "{\"g\": [\"x\"]}" : "[]");
        ASSERT_EQ(::chmod(file.c_str(), c.plant == kOthers ? 0666 : 0664), 0);
        if (c.plant == kOthers) ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        break;
      case kLarge:
        std::ofstream(file) << "{}";
        fs::resize_file(file, (16u << 20) + 1);
        break;
    }
    // The viewers read the exact matches only.
    std::vector<std::string> commands = {"scan .", "scanfile notes.txt"};
    if (std::string(c.file) == "exact-match.json") commands.insert(commands.end(), {"serve", ""});
    for (const std::string& args : commands) {
      SCOPED_TRACE(args);
      RunResult r = Run(args, "timeout -k 5 60 ");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_NE(r.err.find(std::string(": refused ") + c.file + ": " + c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("scanning"), std::string::npos) << r.out;
      EXPECT_EQ(Query("select count(*) from files where scan_started_at is not null"), 0);
    }
    fs::remove(file);
  }
}

// What the scanner makes is the user's alone whatever the umask: the database, its log and the
// log's index.
TEST_F(CoreE2ETest, DatabaseIsMadeOwnerOnlyWhateverTheUmask) {
  ASSERT_EQ(Run("report", "umask 000 && ").status, 0);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / (std::string("velmorandi.db") + suffix)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

// The variable with which the tests' own build of the scanner stops its scan after some writes
// means nothing to the shipped one: the scan runs to its end.
TEST_F(CoreE2ETest, ShippedScanHasNoTestStop) {
  std::ofstream(dir_ / "notes.txt") << "SSN 078-05-1120\n";
  RunResult r = Run("scan .", "VELMORANDI_TEST_STOP_AFTER_WRITES=1 timeout -k 5 120 ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Query("select count(*) from files where path like '%/notes.txt' and scan_started_at is not null"), 1);
}

// An argument the command would not read is refused, before anything is opened, rather than
// dropped: `scan a b` must not pass for a scan of both.
TEST_F(CoreE2ETest, AnArgumentNoCommandReadsIsRefused) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  std::ofstream(dir_ / "a" / "x.txt") << "x";
  const Refusal kCases[] = {
      {"enumerate a b", "Error: enumerate takes at most one argument (velmorandi enumerate PATH); not expected: \"b\"\n"},
      {"scan a b", "Error: scan takes at most one argument (velmorandi scan [PATH]); not expected: \"b\"\n"},
      {"scanfile a/x.txt b", "Error: scanfile takes at most one argument (velmorandi scanfile PATH); not expected: \"b\"\n"},
      {"textextract a/x.txt b",
       "Error: textextract takes at most one argument (velmorandi textextract PATH); not expected: \"b\"\n"},
      {"report extra", "Error: report takes no arguments; not expected: \"extra\"\n"},
      {"serve extra", "Error: serve takes no arguments; not expected: \"extra\"\n"},
      {"update extra", "Error: update takes no arguments; not expected: \"extra\"\n"},
      {"version extra words", "Error: version takes no arguments; not expected: \"extra\" \"words\"\n"},
      {"scan a b \"$(printf 'c\\033]0;t\\007')\"",
       "Error: scan takes at most one argument (velmorandi scan [PATH]); not expected: \"b\" \"c\\x1b]0;t\\a\"\n"},
  };
  ExpectRefused(kCases);
}

// `scan link`, the link naming a folder, scans that folder (as find -H would), recorded under
// the path it resolves to; a link inside it is still not followed.
TEST_F(CoreE2ETest, ScanOfALinkToAFolderFollowsThatLinkOnly) {
  fs::create_directories(dir_ / "real");
  fs::create_directories(dir_ / "other");
  std::ofstream(dir_ / "real" / "a.txt") << "SSN 078-05-1120\n";
  std::ofstream(dir_ / "other" / "b.txt") << "SSN 078-05-1121\n";
  fs::create_directory_symlink(dir_ / "other", dir_ / "real" / "inner");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  RunResult r = Run("scan link");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Query("select count(*) from files"), 1);
  EXPECT_EQ(Query("select count(*) from files where path like '%/real/a.txt' and potential_tax_ids_or_ssns = 1"), 1);
}

// The shell expands -* to a file whose name sets the terminal's title; the parser's message
// names it escaped.
TEST_F(CoreE2ETest, RefusedArgumentIsShownEscapedOnTheTerminal) {
  std::ofstream(dir_ / "-\x1b]0;TITLE\x07.txt") << "x";
  RunResult r = RunInTerminal("'" VELMORANDI_EXE "' scanfile -*");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("-\\x1b]0;TITLE\\a.txt"), std::string::npos) << r.out;
  EXPECT_FALSE(Raw(r.out)) << r.out;
}

// textextract shows a terminal the text escaped, and gives a pipe or a file the text as
// extracted.
TEST_F(CoreE2ETest, TextextractEscapesOnlyForATerminal) {
  const std::string text = "name\x1b]0;TITLE\x07 clip\x1b]52;c;cm0gLXJmIH4=\x07 csi\xc2\x9b" "2J tag\xf3\xa0\x80\xa0 caf\xc3\xa9";
  ziputil::WriteZip((dir_ / "book.xlsx").string(),
                    {{"[Content_Types].xml", "<Types/>"}, {"xl/sharedStrings.xml", "<sst><si><t>" + text + "</t></si></sst>\tnext\n"}});
  RunResult shown = RunInTerminal("timeout -k 5 60 '" VELMORANDI_EXE "' textextract book.xlsx");
  EXPECT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("name\\x1b]0;TITLE\\a clip\\x1b]52;c;cm0gLXJmIH4=\\a csi\\u009b" "2J tag\\U000e0020 caf\xc3\xa9</t>"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("</sst>\tnext\r\n"), std::string::npos) << "tabs and line ends stay: " << shown.out;
  EXPECT_FALSE(Raw(shown.out)) << shown.out;
  RunResult toFile = Run("textextract book.xlsx");
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_NE(toFile.out.find(text), std::string::npos) << toFile.out;
  // The shell gives the status of a pipe's last command only: the scanner's is kept in a file.
  RunResult toPipe = Run("textextract book.xlsx; echo $? >.status; } | cat", "{ ");
  EXPECT_EQ(ReadWholeFile(dir_ / ".status"), "0\n") << toPipe.err;
  EXPECT_NE(toPipe.out.find(text), std::string::npos) << toPipe.out;
}

TEST_F(CoreE2ETest, UnusableDatabaseIsOneFatalLine) {
  fs::create_directory(dir_ / "velmorandi.db");  // a folder where the file should be
  RunResult r = Run("report");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
