#include "cmd/enumerate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "../ziputil/zip_builder.h"
#include "../ziputil/zip_fixture.h"
#include "temp_db.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

class EnumerateTest : public TempDBTest {
 protected:
  void SetUp() override {
    TempDBTest::SetUp();
    root_ = dir_ / "tree";
    fs::create_directories(root_);
  }
  void Write(const std::string& rel, const std::string& content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  int64_t Enumerate(const std::string& root) {
    auto n = enumerateFilesInto(*db_, root);
    EXPECT_TRUE(n) << n.error().message();
    return n ? *n : -1;
  }
  // Every row as "path|size|extension|skip|parent_path", paths relative to the tree.
  std::string Rows() {
    auto c = db_->Acquire();
    auto st = (*c)->Prepare("select path, size, extension, skip, parent_path from files order by path");
    std::string out;
    const std::string prefix = root_.string() + "/";
    auto rel = [&](std::string s) {
      return s.compare(0, prefix.size(), prefix) == 0 ? s.substr(prefix.size()) : s;
    };
    while (*st->Step()) {
      out += rel(st->Text(0)) + "|" + std::to_string(st->Int64(1)) + "|" + st->Text(2) + "|" +
             std::to_string(st->Int64(3)) + "|" + rel(st->Text(4)) + "\n";
    }
    return out;
  }
  fs::path root_;
};

TEST_F(EnumerateTest, RecordsFilesAndArchiveMembers) {
  Write("a.txt", "hello");
  Write("._a.txt", "x");
  Write("x/B.PDF", "%PDF-");
  ziputil::WriteZip((root_ / "c.ZIP").string(),
                    {{"n.txt", "twelve bytes"}, {"d/", ""}, {"e.txt", ""}, {"d/._m.txt", "m"}});
  EXPECT_EQ(Enumerate(root_.string()), 4);
  const std::string want =
      "._a.txt|1|.txt|1|\n"
      "a.txt|5|.txt|0|\n"
      "c.ZIP::d/._m.txt|1|.txt|0|c.ZIP\n"
      "c.ZIP::n.txt|12|.txt|0|c.ZIP\n"
      "x/B.PDF|5|.pdf|0|\n";
  EXPECT_EQ(Rows(), want);
  EXPECT_EQ(Count("select count(*) from files where scan_started_at is null and mime_type is null"), 5);

  // A second run inserts nothing new and keeps edited values.
  Exec("update files set skip = 1, scan_started_at = 5 where path like '%a.txt'");
  Write("a.txt", "longer content now");
  EXPECT_EQ(Enumerate(root_.string()), 4);
  EXPECT_EQ(Count("select count(*) from files"), 5);
  EXPECT_EQ(Count("select size from files where path like '%/a.txt'"), 5);
  EXPECT_EQ(Count("select count(*) from files where skip = 1 and scan_started_at = 5"), 2);
}

// No row hides another: members of one name each get a row of their own, and a file of the
// tree whose path reads as a member's (or an archive's) is always the one recorded, the member
// named in its archive's problems. A second run finds the archive's own rows and reports
// nothing new.
TEST_F(EnumerateTest, EveryFileAndMemberKeepsARowOrIsNamed) {
  ziputil::testzip::Archive a;
  a.AddMember("a.txt", "SSN 078-05-1120");
  a.AddMember("a.txt", "clean");
  a.AddMember("b.txt", "member b");
  a.AddMember("sub/c.txt", "member c");
  a.AddMember("x.zip", "member x");
  Write("a.zip", a.Build());
  Write("a.zip::b.txt", "the real b, SSN 078-05-1120");
  Write("a.zip::sub/c.txt", "the real c");
  ziputil::WriteZip((root_ / "a.zip::x.zip").string(), {{"y.txt", "member y"}});
  ziputil::WriteZip((root_ / "clean.zip").string(), {{"m.txt", "member m"}});
  const std::string want =
      "a.zip|" + std::to_string(fs::file_size(root_ / "a.zip")) + "|.zip|0|\n"
      "a.zip::a.txt|15|.txt|0|a.zip\n"
      "a.zip::a.txt (copy 2)|5|.txt|0|a.zip\n"
      "a.zip::b.txt|27|.txt|0|\n"
      "a.zip::sub/c.txt|10|.txt|0|\n"
      "a.zip::x.zip::y.txt|8|.txt|0|a.zip::x.zip\n"
      "clean.zip::m.txt|8|.txt|0|clean.zip\n";
  const std::string problems =
      "zip: 2 members are named \"a.txt\"; each after the first is read as \"a.txt (copy 2)\" and so on\n"
      "zip: 3 members are not recorded, as other files have their paths: \"b.txt\", \"sub/c.txt\", "
      "\"x.zip\"";
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(Enumerate(root_.string()), 5);
    EXPECT_EQ(Rows(), want);
    auto c = db_->Acquire();
    auto st = (*c)->Prepare("select results from files where parent_path = '' and path like '%.zip'");
    ASSERT_TRUE(st && *st->Step());
    EXPECT_EQ(st->Text(0), problems);
    EXPECT_FALSE(*st->Step());
  }
}

TEST_F(EnumerateTest, BadInputIsPassedOver) {
  Write("good.txt", "ok");
  Write("bad.zip", "not an archive at all");
  Write(std::string("caf\xe9.txt"), "latin-1 name");
  fs::create_directory_symlink(root_, root_ / "loop");
  fs::create_symlink(root_ / "good.txt", root_ / "link.txt");
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  const bool privileged = ::geteuid() == 0;
  if (!privileged) {
    Write("locked/hidden.txt", "h");
    fs::permissions(root_ / "locked", fs::perms::none);
  }
  EXPECT_EQ(Enumerate(root_.string()), 3);  // good.txt, bad.zip, the Latin-1 name
  EXPECT_EQ(Rows(), "bad.zip|21|.zip|0|\ncaf\xe9.txt|12|.txt|0|\ngood.txt|2|.txt|0|\n");
  // The archive that cannot be opened is recorded as read, with its problem.
  EXPECT_EQ(Count("select count(*) from files where path like '%/bad.zip' and mime_type = 'text/plain' "
                  "and results = 'zip: Not a zip archive' and scan_started_at > 0 "
                  "and scan_finished_at >= scan_started_at"),
            1);
  if (!privileged) fs::permissions(root_ / "locked", fs::perms::owner_all);
}

TEST_F(EnumerateTest, RootsThatAreMissingFilesOrRelative) {
  EXPECT_EQ(Enumerate((root_ / "missing").string()), 0);
  Write("one.txt", "1");
  EXPECT_EQ(Enumerate((root_ / "one.txt").string()), 1);  // a file as root is visited itself
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  Write("sub/two.txt", "22");
  EXPECT_EQ(Enumerate("sub/../sub"), 1);
  EXPECT_EQ(Enumerate(""), 2);  // the current directory
  fs::current_path(cwd);
  EXPECT_EQ(Rows(), "one.txt|1|.txt|0|\nsub/two.txt|2|.txt|0|\n");
}

// A root named as a symbolic link is followed, as the user named it; links met inside the tree
// are still never followed.
TEST_F(EnumerateTest, RootThatIsALinkIsFollowedLinksInsideAreNot) {
  root_ = fs::canonical(root_);  // a linked file's row names it by its resolved path
  Write("real/a.txt", "1");
  Write("real/sub/c.txt", "22");
  Write("other/b.txt", "333");
  fs::create_directory_symlink(root_ / "other", root_ / "real" / "inner");
  fs::create_symlink(root_ / "other" / "b.txt", root_ / "real" / "b-link.txt");
  fs::create_directory_symlink(root_ / "real", root_ / "link");
  fs::create_symlink(root_ / "other" / "b.txt", root_ / "file-link.txt");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_TRUE(rootUsable((root_ / "link").string()));
  EXPECT_EQ(Enumerate((root_ / "link").string()), 2);
  EXPECT_EQ(Enumerate((root_ / "link").string() + "/"), 2);  // the same rows
  EXPECT_EQ(Enumerate((root_ / "file-link.txt").string()), 1);
  // A root named through a link, a folder or a file, is recorded as what it names: the scan
  // opens each path with no link anywhere in it.
  EXPECT_EQ(Rows(), "other/b.txt|3|.txt|0|\nreal/a.txt|1|.txt|0|\nreal/sub/c.txt|2|.txt|0|\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rootUsable((root_ / "dangling").string()));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No such file or directory"), std::string::npos);
}

// The open database's files are known by what they are, not by their names: another file of
// that name is recorded, a second name of the database itself is not.
TEST_F(EnumerateTest, TheOpenDatabaseFilesAreLeftOut) {
  Write("velmorandi.db", "only the name is the same");
  Write("notes.txt", "n");
  fs::create_hard_link(path_, root_ / "second-name.bin");
  for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_TRUE(fs::exists(path_ + suffix)) << suffix;
  EXPECT_EQ(Enumerate(dir_.string()), 2);
  EXPECT_EQ(Rows(), "notes.txt|1|.txt|0|\nvelmorandi.db|25|.db|0|\n");
  EXPECT_EQ(Enumerate(path_), 0);
  EXPECT_EQ(Enumerate(path_ + "-wal"), 0);
}

}  // namespace
}  // namespace cmd
