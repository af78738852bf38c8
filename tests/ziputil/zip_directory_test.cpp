#include "ziputil/zip_directory.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>

#include "zip_builder.h"

namespace ziputil {
namespace {

using testzip::Archive;

// "start-end:state" per entry, or "error: <message>".
std::string dump(const std::string& bytes) {
  MemoryArchiveBytes in(bytes);
  auto entries = ReadDirectory(in);
  if (!entries) return "error: " + entries.error().message();
  std::string out;
  for (const DirectoryEntry& e : *entries) {
    if (!out.empty()) out += ' ';
    out += std::to_string(e.localHeaderOffset) + "-" + std::to_string(e.dataEnd) + ":";
    out += e.state == EntryState::kept ? "kept" : e.state == EntryState::sharesData ? "shared" : "damaged";
  }
  return out;
}

void set16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
void set32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Two members "a" and "b" of five bytes each: local records of 36 bytes, at 0 and 36.
std::string sound(bool zip64 = false) {
  Archive a;
  a.AddMember("a", "hello", zip64);
  a.AddMember("b", "world", zip64);
  return a.Build(zip64);
}
constexpr size_t kSoundDirectory = 72;  // where the directory of sound() starts
size_t endRecord(const std::string& b) { return b.size() - 22; }

// An archive made by `make`, and what dump gives for it.
struct Case {
  const char* name;
  std::function<std::string()> make;
  const char* want;
};
template <size_t N>
void expectDumps(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump(c.make()), c.want);
  }
}

TEST(ReadDirectory, DataRangesAndStates) {
  const Case kCases[] = {
      {"sound archive", [] { return sound(); }, "0-36:kept 36-72:kept"},
      {"zip64 records and extra fields", [] { return sound(true); }, "0-36:kept 36-72:kept"},
      {"entries sharing one local header",
       [] {
         Archive a;
         a.AddMember("a", "hello");
         a.AddAlias(0, "a2");
         a.AddAlias(0, "a3");
         a.AddMember("b", "world");
         return a.Build();
       },
       "0-36:kept 0-36:shared 0-36:shared 36-72:kept"},
      {"a member whose data holds the start of the next member's record",
       [] {
         // "a"'s stored data is 10 bytes of its own and the first 20 bytes of "b"'s record;
         // the rest of "b" follows, so the two ranges overlap partly.
         const std::string b = testzip::LocalRecord("b", "world");
         Archive a;
         a.AddMember("a", "0123456789" + b.substr(0, 20));
         a.bytes += b.substr(20);
         a.central.push_back({"b", 31 + 10, 5, 5, testzip::Crc32("world")});
         return a.Build();
       },
       "0-61:kept 41-77:shared"},
      {"a member whose data holds another member's whole record",
       [] {
         Archive a;
         a.AddMember("all", testzip::LocalRecord("b", "world"));
         a.central.push_back({"b", 30 + 3, 5, 5, testzip::Crc32("world")});
         return a.Build();
       },
       "0-69:kept 33-69:shared"},
      {"no local header at the entry's offset",
       [] {
         std::string b = sound();
         set32(b, 36, 0x12345678);
         return b;
       },
       "0-36:kept 36-0:damaged"},
      {"data past the end of the file",
       [] {
         std::string b = sound();
         set32(b, kSoundDirectory + 46 + 1 + 20, 0x7fffffff);  // "b"'s compressed size
         return b;
       },
       "0-36:kept 36-0:damaged"},
  };
  expectDumps(kCases);
}

TEST(ReadDirectory, InconsistentDirectoriesFail) {
  const Case kCases[] = {
      {"empty file", [] { return std::string(); },
       "error: no end of central directory record: the file is too short"},
      {"no end record", [] { return std::string(100, 'x'); }, "error: no end of central directory record"},
      {"count past the directory",
       [] {
         std::string b = sound();
         set16(b, endRecord(b) + 8, 40);
         set16(b, endRecord(b) + 10, 40);
         return b;
       },
       "error: the end record counts 40 entries, more than the central directory can hold"},
      {"directory offset past the end",
       [] {
         std::string b = sound();
         set32(b, endRecord(b) + 16, 0xffffff00);
         return b;
       },
       "error: the central directory does not end before its end record"},
      {"directory size past the end record",
       [] {
         std::string b = sound();
         set32(b, endRecord(b) + 12, 1000);
         return b;
       },
       "error: the central directory does not end before its end record"},
      {"truncated directory: the last entry's name runs past it",
       [] {
         std::string b = sound();
         set16(b, kSoundDirectory + 46 + 1 + 28, 200);
         return b;
       },
       "error: central directory entry 1 runs past the directory's end"},
      {"entry without its signature",
       [] {
         std::string b = sound();
         b[kSoundDirectory] = 'X';
         return b;
       },
       "error: central directory entry 0 has no entry signature"},
      {"more than one disk",
       [] {
         std::string b = sound();
         set16(b, endRecord(b) + 4, 1);
         return b;
       },
       "error: the archive spans more than one disk"},
      {"zip64 locator pointing past its own place",
       [] {
         std::string b = sound(true);
         set32(b, endRecord(b) - 20 + 8, 0x00ffffff);
         return b;
       },
       "error: the zip64 end of central directory record is not before its locator"},
      {"zip64 entry without its extra field",
       [] {
         Archive a;
         a.AddMember("a", "hello", true);
         std::string b = a.Build();
         set16(b, 36 + 30, 0);  // the entry's extra length: its field is left outside it
         return b;
       },
       "error: central directory entry 0: it lacks the zip64 extra field its sizes call for"},
  };
  expectDumps(kCases);
}

// The directory's order is the archive's to choose: entries pointing back and forth between
// two far-apart local headers must not cost a window read each.
TEST(ReadDirectory, EntriesOutOfFileOrderReadTheFileAboutOnce) {
  class countingBytes final : public ArchiveBytes {
   public:
    explicit countingBytes(std::string_view b) : in_(b) {}
    uint64_t size() const override { return in_.size(); }
    doriziveze::common::Result<void> ReadAt(uint64_t offset, size_t n, char* out) override {
      read += n;
      return in_.ReadAt(offset, n, out);
    }
    uint64_t read = 0;

   private:
    MemoryArchiveBytes in_;
  };
  Archive a;
  a.AddMember("a", std::string(600000, 'x'));
  a.AddMember("b", "y");
  for (size_t i = 0; i < 2000; ++i) a.AddAlias(i % 2, "n" + std::to_string(i));
  const std::string bytes = a.Build();
  countingBytes in(bytes);
  auto entries = ReadDirectory(in);
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_EQ(entries->size(), 2002u);
  EXPECT_LE(in.read, 2 * bytes.size());
}

// A terabyte (sparse, say) whose zip64 end record claims a directory of the whole file: the
// claimed count fits the claimed size, but nothing is set aside for it before an entry reads.
TEST(ReadDirectory, HugeClaimedDirectoryFailsAtItsFirstEntry) {
  constexpr uint64_t kSize = uint64_t{1} << 40;
  std::string tail;
  testzip::Put32(tail, 0x06064b50);
  testzip::Put64(tail, 44);
  testzip::Put32(tail, 0x002d002d);  // made by, needed
  testzip::Put64(tail, 0);           // disks
  testzip::Put64(tail, (kSize - 98) / 46);
  testzip::Put64(tail, (kSize - 98) / 46);
  testzip::Put64(tail, kSize - 98);  // the directory: all bytes before the records
  testzip::Put64(tail, 0);
  testzip::Put32(tail, 0x07064b50);
  testzip::Put32(tail, 0);
  testzip::Put64(tail, kSize - 98);
  testzip::Put32(tail, 1);
  testzip::Put32(tail, 0x06054b50);
  testzip::Put64(tail, 0xffffffffffffffff);
  testzip::Put64(tail, 0xffffffffffffffff);
  testzip::Put16(tail, 0);
  ASSERT_EQ(tail.size(), 98u);
  class zerosThenTail final : public ArchiveBytes {
   public:
    explicit zerosThenTail(std::string t) : tail_(std::move(t)) {}
    uint64_t size() const override { return kSize; }
    doriziveze::common::Result<void> ReadAt(uint64_t offset, size_t n, char* out) override {
      const uint64_t tailAt = kSize - tail_.size();
      for (size_t i = 0; i < n; ++i) out[i] = offset + i < tailAt ? '\0' : tail_[offset + i - tailAt];
      return {};
    }

   private:
    std::string tail_;
  };
  zerosThenTail in(tail);
  auto entries = ReadDirectory(in);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message(), "central directory entry 0 has no entry signature");
}

// Every shorter prefix of a sound archive has lost its end record and fails cleanly.
TEST(ReadDirectory, EveryPrefixFails) {
  for (bool zip64 : {false, true}) {
    const std::string whole = sound(zip64);
    for (size_t n = 0; n < whole.size(); ++n) {
      SCOPED_TRACE(n);
      MemoryArchiveBytes in(std::string_view(whole).substr(0, n));
      EXPECT_FALSE(ReadDirectory(in));
    }
  }
}

}  // namespace
}  // namespace ziputil
