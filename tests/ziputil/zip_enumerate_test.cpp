#include "ziputil/zip_enumerate.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "zip_builder.h"
#include "zip_fixture.h"

namespace ziputil {
namespace {

class ZipEnumerateTest : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "/zipenum_" + std::to_string(::getpid()) + ".zip";
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::string& bytes) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
};

// Three members that share one local header, a member whose record starts inside another
// member's data, and one whose offset holds no local header: only the first of each group
// that shares data is listed, and the archive's problems count the rest.
TEST_F(ZipEnumerateTest, MembersSharingDataOrWithoutTheirDataAreRefusedAndCounted) {
  testzip::Archive a;
  a.AddMember("a.txt", "first member");
  a.AddAlias(0, "a2.txt");
  a.AddAlias(0, "a3.txt");
  const std::string q = testzip::LocalRecord("q.txt", "quoted");
  a.AddMember("p.txt", "prefix" + q.substr(0, 12));
  a.bytes += q.substr(12);
  a.central.push_back({"q.txt", a.central[3].offset + 30 + 5 + 6, 6, 6, testzip::Crc32("quoted")});
  a.AddMember("lost.txt", "gone");
  a.central.back().offset = a.central.back().offset + 1;
  a.AddMember("b.txt", "last");
  write(a.Build());

  auto listing = ListArchive(path_);
  ASSERT_TRUE(listing) << listing.error().message();
  MemberMap want = {{"a.txt", {12, 0}}, {"p.txt", {18, 3}}, {"b.txt", {4, 6}}};
  EXPECT_EQ(listing->members, want);
  EXPECT_EQ(listing->sharedData, 3u);
  EXPECT_EQ(listing->damaged, 1u);
  EXPECT_EQ(listing->Problems(),
            "zip: 3 members share data with another member and are not read\n"
            "zip: 1 member has a damaged local header or runs past the end of the file and is not read");
  auto members = FileEnumerate(path_);
  ASSERT_TRUE(members);
  EXPECT_EQ(*members, want);
}

// The classic bomb at a small scale: one deflated member, its central entry repeated under
// other names. One member is listed, every other entry counted.
TEST_F(ZipEnumerateTest, RepeatedCentralEntryIsListedOnce) {
  const std::string one = testzip::DeflatedArchive("m.txt", std::string(100000, '\0'));
  write(testzip::RepeatCentralEntry(one, 50, [](size_t i) { return "m" + std::to_string(i) + ".txt"; }));
  auto listing = ListArchive(path_);
  ASSERT_TRUE(listing) << listing.error().message();
  MemberMap want = {{"m1.txt", {100000, 0}}};
  EXPECT_EQ(listing->members, want);
  EXPECT_EQ(listing->sharedData, 49u);
  EXPECT_EQ(listing->damaged, 0u);
}

// Our reading of the directory must name the entries libzip names under the same indexes.
TEST_F(ZipEnumerateTest, ListingFailsWhereTheTwoReadingsDisagree) {
  testzip::Archive a;
  a.AddMember("a.txt", "hello");
  a.AddMember("b.txt", "world");
  const std::string bytes = a.Build();
  write(bytes);
  MemoryArchiveBytes in(bytes);
  auto dir = ReadDirectory(in);
  ASSERT_TRUE(dir) << dir.error().message();
  int err = 0;
  ArchiveHandle za(zip_open(path_.c_str(), ZIP_RDONLY, &err));
  ASSERT_NE(za, nullptr);
  ASSERT_TRUE(ListMembers(za.get(), *dir));

  struct Case {
    const char* name;
    std::function<void(std::vector<DirectoryEntry>&)> damage;
    const char* want;
  };
  const Case kCases[] = {
      {"an entry less", [](auto& d) { d.pop_back(); }, "the central directory holds 1 entries where libzip lists 2"},
      {"another checksum", [](auto& d) { d[1].crc ^= 1; }, "central directory entry 1 reads otherwise through libzip"},
      {"another size", [](auto& d) { d[0].compressedSize += 1; }, "central directory entry 0 reads otherwise through libzip"},
      {"another name", [](auto& d) { d[1].name = "c.txt"; }, "central directory entry 1 is named otherwise through libzip"},
      {"a name one byte longer", [](auto& d) { d[0].name += '\0'; }, "central directory entry 0 is named otherwise through libzip"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<DirectoryEntry> changed = *dir;
    c.damage(changed);
    auto listing = ListMembers(za.get(), changed);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().message(), c.want);
  }
}

// Every member is listed under a name of its own, whatever names the archive repeats, and
// the names held more than once are reported.
TEST_F(ZipEnumerateTest, MembersSharingANameAreEachListedAsACopy) {
  struct Case {
    const char* name;
    std::vector<std::string> names;  // in directory order, each member's data its index
    MemberMap want;
    std::vector<SharedName> shared;
  };
  const Case kCases[] = {
      {"two of one name", {"a.txt", "b.txt", "a.txt"},
       {{"a.txt", {1, 0}}, {"b.txt", {1, 1}}, {"a.txt (copy 2)", {1, 2, 2}}}, {{"a.txt", 2}}},
      {"three of one name", {"a.txt", "a.txt", "a.txt"},
       {{"a.txt", {1, 0}}, {"a.txt (copy 2)", {1, 1, 2}}, {"a.txt (copy 3)", {1, 2, 3}}}, {{"a.txt", 3}}},
      // A member's own name is never given to a copy, even one listed before it.
      {"a copy name some member holds", {"a.txt", "a.txt", "a.txt (copy 2)"},
       {{"a.txt", {1, 0}}, {"a.txt (copy 3)", {1, 1, 3}}, {"a.txt (copy 2)", {1, 2}}}, {{"a.txt", 2}}},
      {"two names repeated", {"b", "a", "a", "b"},
       {{"b", {1, 0}}, {"a", {1, 1}}, {"a (copy 2)", {1, 2, 2}}, {"b (copy 2)", {1, 3, 2}}}, {{"a", 2}, {"b", 2}}},
      {"no name repeated", {"a", "b"}, {{"a", {1, 0}}, {"b", {1, 1}}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testzip::Archive a;
    for (size_t i = 0; i < c.names.size(); ++i) a.AddMember(c.names[i], std::to_string(i));
    write(a.Build());
    auto listing = ListArchive(path_);
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->members, c.want);
    EXPECT_EQ(listing->sharedNames, c.shared);
    for (const auto& [listed, m] : listing->members) EXPECT_EQ(OwnName(listed, m), c.names[m.index]);
  }
}

TEST_F(ZipEnumerateTest, ProblemsNameSharedAndUnrecordedMembers) {
  Listing l;
  l.sharedData = 2;
  l.sharedNames = {{"a.txt", 2}, {"line\nbreak", 3}};
  l.unrecorded = {"b.txt"};
  EXPECT_EQ(l.Problems(),
            "zip: 2 members share data with another member and are not read\n"
            "zip: 2 members are named \"a.txt\"; each after the first is read as \"a.txt (copy 2)\" and so on\n"
            "zip: 3 members are named \"line\\nbreak\"; each after the first is read as "
            "\"line\\nbreak (copy 2)\" and so on\n"
            "zip: 1 member is not recorded, as another file has its path: \"b.txt\"");

  // Past the first few, names are counted, so one line stays short whatever the archive holds.
  Listing many;
  for (size_t i = 0; i < kNamesInProblems + 2; ++i) {
    many.sharedNames.push_back({"n" + std::to_string(i), 2});
    many.unrecorded.push_back("u" + std::to_string(i));
  }
  const std::string p = many.Problems();
  EXPECT_EQ(std::count(p.begin(), p.end(), '\n'), static_cast<long>(kNamesInProblems + 1));
  EXPECT_NE(p.find("zip: 2 more names are held by more than one member"), std::string::npos);
  EXPECT_NE(p.find("zip: 12 members are not recorded, as other files have their paths: \"u0\", "),
            std::string::npos);
  EXPECT_NE(p.find("\"u9\", and 2 more"), std::string::npos);
  EXPECT_EQ(p.find("\"u10\""), std::string::npos);
}

// Two directories over one archive's bytes, each with an end record: libzip lists the first
// (its local headers agree with it), our reader the second, nearest the end. Entries that
// agree in sizes and checksums but not in names must not pass for each other.
TEST_F(ZipEnumerateTest, TwoDirectoriesNamingOtherMembersAreRefused) {
  testzip::Archive a;
  a.AddMember("a.txt", "Employee SSN 078-05-1120");
  a.AddMember("b.txt", "hello");
  std::vector<testzip::CentralEntry> other = a.central;
  other[0].name = "x.txt";
  other[1].name = "y.txt";
  write(testzip::WithSecondDirectory(a, other));
  int err = 0;
  ArchiveHandle za(zip_open(path_.c_str(), ZIP_RDONLY, &err));
  ASSERT_NE(za, nullptr);
  EXPECT_STREQ(zip_get_name(za.get(), 0, ZIP_FL_ENC_RAW), "a.txt");
  auto listing = ListArchive(path_);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().message(), "central directory entry 0 is named otherwise through libzip");
}

TEST_F(ZipEnumerateTest, Zip64RecordsAreRead) {
  testzip::Archive a;
  a.AddMember("a.txt", "hello", true);
  a.AddMember("b.txt", "world!", true);
  write(a.Build(true));
  auto members = FileEnumerate(path_);
  ASSERT_TRUE(members) << members.error().message();
  MemberMap want = {{"a.txt", {5, 0}}, {"b.txt", {6, 1}}};
  EXPECT_EQ(*members, want);
}

// Names whose bytes are not UTF-8 (older Windows tools, no UTF-8 flag) are read as CP437;
// UTF-8 names stay as stored. Every member keeps its index in the directory.
TEST_F(ZipEnumerateTest, ListsNonEmptyMembersWithDecodedNamesAndIndexes) {
  WriteZip(path_, {{"n.txt", "twelve bytes"},
                   {"d/", ""},
                   {"e.txt", ""},
                   {"d/._m.txt", "x"},
                   {"caf\xe9.txt", "abc"},
                   {"r\x82sum\x82.txt", "four"},
                   {"na\xc3\xafve.txt", "utf8"}});
  auto m = FileEnumerate(path_);
  ASSERT_TRUE(m) << m.error().message();
  MemberMap want = {{"n.txt", {12, 0}},
                    {"d/._m.txt", {1, 3}},
                    {"caf\xce\x98.txt", {3, 4}},  // CP437 0xE9 is Greek capital theta
                    {"r\xc3\xa9sum\xc3\xa9.txt", {4, 5}},
                    {"na\xc3\xafve.txt", {4, 6}}};
  EXPECT_EQ(*m, want);
}

TEST_F(ZipEnumerateTest, EncryptedMembersAreListed) {
  int err = 0;
  zip_t* za = zip_open(path_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  const std::string data = "secret content";
  zip_int64_t idx = zip_file_add(za, "s.txt", zip_source_buffer(za, data.data(), data.size(), 0), 0);
  ASSERT_GE(idx, 0);
  if (zip_file_set_encryption(za, static_cast<zip_uint64_t>(idx), ZIP_EM_AES_256, "pw") != 0) {
    zip_discard(za);
    GTEST_SKIP() << "libzip built without AES";
  }
  ASSERT_EQ(zip_close(za), 0);
  auto m = FileEnumerate(path_);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->count("s.txt"), 1u);
}

TEST_F(ZipEnumerateTest, BadArchivesFail) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case kCases[] = {
      {"not a zip", "plain text, not an archive"},
      {"empty file", ""},
      {"truncated directory", std::string("PK\x05\x06\0\0\0\0\x05\0\x05\0", 12)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << c.content;
    }
    EXPECT_FALSE(FileEnumerate(path_));
  }
  EXPECT_FALSE(FileEnumerate(path_ + ".missing"));
}

std::set<int> openDescriptors() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(std::stoi(e->d_name));
  }
  ::closedir(d);
  fds.erase(own);
  return fds;
}

// An open archive holds its file through descriptors that a program started meanwhile (a
// reader) does not inherit, and an archive that fails to open leaves none behind.
TEST_F(ZipEnumerateTest, OpenArchiveHoldsOnlyCloseOnExecDescriptors) {
  WriteZip(path_, {{"n.txt", "twelve bytes"}});
  const std::set<int> before = openDescriptors();
  {
    auto opened = OpenArchive(path_);
    ASSERT_TRUE(opened) << opened.error().message();
    std::set<int> added;
    for (int fd : openDescriptors()) {
      if (before.count(fd) == 0) added.insert(fd);
    }
    EXPECT_FALSE(added.empty());
    for (int fd : added) {
      SCOPED_TRACE(fd);
      EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
  }
  EXPECT_EQ(openDescriptors(), before);
  write("plain text, not an archive");
  EXPECT_FALSE(OpenArchive(path_));
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace ziputil
