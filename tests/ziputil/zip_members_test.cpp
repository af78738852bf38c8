#include "ziputil/zip_members.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zip_builder.h"
#include "zip_fixture.h"

namespace ziputil {
namespace {

class ReadMemberTest : public ::testing::Test {
 protected:
  std::string path_ = ::testing::TempDir() + "/zipmembers_" + std::to_string(::getpid()) + ".zip";
  void TearDown() override { std::remove(path_.c_str()); }
  // The archive's bytes written at path_.
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }
  // Reading `name` gives `want`.
  void expectMember(const std::string& name, const std::string& want, uint64_t limit) {
    auto m = ReadMember(path_, name, limit);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->data, want);
  }
};

TEST_F(ReadMemberTest, TheBoundGrowsWithTheArchiveAndSaturates) {
  EXPECT_EQ(InflateBound(0), kMinInflateBound);
  EXPECT_EQ(InflateBound(kMinInflateBound / 100 + 1), (kMinInflateBound / 100 + 1) * 100);
  EXPECT_EQ(InflateBound(UINT64_MAX / 50), UINT64_MAX);
}

// One account per archive for the whole process: what one thread inflated counts against
// what another may, and a member that would go over the bound fails whole, not cut short.
TEST_F(ReadMemberTest, MembersPastTheArchivesBoundFail) {
  constexpr uint64_t kBound = 1000;
  WriteZip(path_, {{"m1", std::string(600, 'a')}, {"m2", std::string(600, 'b')}, {"m3", "c"}});
  auto m1 = ReadMember(path_, "m1", 10000, kBound);
  ASSERT_TRUE(m1) << m1.error().message();
  EXPECT_EQ(m1->data.size(), 600u);
  std::string m2Error;
  std::thread([&] {
    auto m2 = ReadMember(path_, "m2", 10000, kBound);
    if (!m2) m2Error = m2.error().message();
  }).join();
  EXPECT_EQ(m2Error, "zip: read m2: the archive's members have given out the 1000 bytes allowed for it");
  EXPECT_FALSE(ReadMember(path_, "m3", 10000, kBound));

  // A member that ends exactly at the bound is read whole; the rewritten archive is another
  // file with an account of its own.
  WriteZip(path_, {{"m1", std::string(600, 'a')}, {"m2", std::string(400, 'b')}});
  EXPECT_TRUE(ReadMember(path_, "m1", 10000, kBound));
  auto m2 = ReadMember(path_, "m2", 10000, kBound);
  ASSERT_TRUE(m2) << m2.error().message();
  EXPECT_EQ(m2->data, std::string(400, 'b'));
  EXPECT_FALSE(m2->truncated);
}

// Each member of a repeated name is read by its own index, under the name its listing gives.
TEST_F(ReadMemberTest, CopiesOfOneNameAreReadByTheirOwnIndexes) {
  testzip::Archive a;
  a.AddMember("a.txt", "first, SSN 078-05-1120");
  a.AddMember("a.txt", "second, clean");
  a.AddMember("a.txt", "third");
  write(a.Build());
  for (auto [name, want] : {std::pair{"a.txt", "first, SSN 078-05-1120"},
                            std::pair{"a.txt (copy 2)", "second, clean"},
                            std::pair{"a.txt (copy 3)", "third"}}) {
    SCOPED_TRACE(name);
    auto m = ReadMember(path_, name, 10000);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->data, want);
  }
}

// Two directories that agree on every name, size and checksum, but not on where a member's
// data lies: libzip's directory (the first) puts a.txt in a second copy of its record, ours
// (the second) in the first. libzip may read a member only where our verdicts on it apply.
TEST_F(ReadMemberTest, MembersAreReadOnlyWhereOurDirectoryPutsThem) {
  testzip::Archive a;
  a.AddMember("a.txt", "first copy, SSN 078-05-1120");
  a.AddMember("b.txt", "the member b");
  std::vector<testzip::CentralEntry> ours = a.central;
  a.central[0].offset = a.bytes.size();
  a.bytes += testzip::LocalRecord("a.txt", "first copy, SSN 078-05-1120");
  write(testzip::WithSecondDirectory(a, ours));
  expectMember("b.txt", "the member b", 10000);
  auto m = ReadMember(path_, "a.txt", 10000);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "zip: read a.txt: libzip reads it outside the data its directory entry gives");
}

// libzip's small reads are served from a window of the file read ahead: members of every
// size around the window's, stored one after another, read back whole and in any order.
TEST_F(ReadMemberTest, MembersAroundTheReadAheadWindowReadBackWhole) {
  testzip::Archive a;
  std::vector<std::pair<std::string, std::string>> members;
  for (size_t size : {size_t{1}, size_t{16383}, size_t{16384}, size_t{16385}, size_t{3}, size_t{70000}}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    members.emplace_back("m" + std::to_string(members.size()), data);
    a.AddMember(members.back().first, data);
  }
  write(a.Build());
  for (size_t k : {5, 0, 3, 1, 4, 2, 1}) {
    SCOPED_TRACE(members[k].first);
    expectMember(members[k].first, members[k].second, 1 << 20);
  }
}

TEST_F(ReadMemberTest, MembersSharingDataAreNotRead) {
  testzip::Archive a;
  a.AddMember("a.txt", "first member");
  a.AddAlias(0, "a2.txt");
  write(a.Build());
  expectMember("a.txt", "first member", 100);
  auto alias = ReadMember(path_, "a2.txt", 100);
  ASSERT_FALSE(alias);
  EXPECT_EQ(alias.error().message(), "zip: no member named a2.txt");
}

}  // namespace
}  // namespace ziputil
