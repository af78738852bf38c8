// The scanner's look at what a reader really holds: a slot that counts memory its reader does
// not hold, or a reader that holds memory its slot does not count, is told apart from the
// gaps an honest reader shows (blocks not yet touched, its own tables, a stretch without CPU).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "textextract/scanner_side/reader_memory.h"

namespace {

using namespace textextract::readers;
using std::chrono::milliseconds;

constexpr uint64_t kMiB = 1u << 20;

TEST(ReaderMemory, VerdictOfOneReading) {
  struct Case {
    const char* name;
    memoryReading r;
    memoryVerdict want;
  };
  const Case kCases[] = {
      {"an idle reader holding its own", {10 * kMiB, 80 * kMiB, 80 * kMiB, 10 * kMiB, false}, memoryVerdict::fits},
      {"a document counted and held", {510 * kMiB, 590 * kMiB, 80 * kMiB, 10 * kMiB, true}, memoryVerdict::fits},
      {"its own room besides", {0, 80 * kMiB + kUncountedRoom, 80 * kMiB, 0, false}, memoryVerdict::fits},
      {"held past its count and room", {100 * kMiB, 2887 * kMiB, 80 * kMiB, 0, true}, memoryVerdict::uncounted},
      {"its count lowered below what it held",
       {0, 80 * kMiB + kUncountedRoom + kMiB, 80 * kMiB, 300 * kMiB, false},
       memoryVerdict::uncounted},
      {"a garbled count does not wrap", {~uint64_t{0}, 100 * kMiB, 80 * kMiB, 0, false}, memoryVerdict::overstated},
      {"counted, not held, at work", {896 * kMiB, 90 * kMiB, 80 * kMiB, 0, true}, memoryVerdict::fits},
      {"counted, not held, idle", {448 * kMiB, 400 * kMiB, 400 * kMiB, 0, false}, memoryVerdict::overstated},
      {"blocks not yet touched", {100 * kMiB, 180 * kMiB - kUntouchedRoom, 80 * kMiB, 0, false}, memoryVerdict::fits},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeMemory(c.r), c.want);
  }
}

// A verdict ends the reader only once it has held for its own time, reading after reading; a
// reading between that fits starts it again.
TEST(ReaderMemory, AVerdictMustHoldForItsTime) {
  using clock = std::chrono::steady_clock;
  const clock::time_point t0{};
  const memoryReading over{0, 4096 * kMiB, 0, 0, true};
  const memoryReading idleLie{896 * kMiB, 0, 0, 0, false};
  {
    memoryStreak s;
    EXPECT_EQ(s.look(memoryVerdict::uncounted, over, t0), "");
    EXPECT_EQ(s.look(memoryVerdict::fits, over, t0 + kUncountedFor), "");
    EXPECT_EQ(s.look(memoryVerdict::uncounted, over, t0 + kUncountedFor * 2), "");
    EXPECT_EQ(s.look(memoryVerdict::uncounted, over, t0 + kUncountedFor * 3),
              "the document needs more memory than it may have: it held 4096 MB of memory, its account showed 0 MB");
  }
  {
    memoryStreak s;
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0), "");
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0 + kUncountedFor), "");
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0 + kOverstatedFor),
              "its account showed 896 MB of memory it did not hold (0 MB)");
  }
  {
    // A slot flipped between a count and nothing is ahead for as long as it keeps coming back.
    memoryStreak s;
    const auto step = kOverstatedFor / 10;
    for (int i = 0; i < 10; ++i) {
      const bool ahead = i % 2 == 0;
      EXPECT_EQ(s.look(ahead ? memoryVerdict::overstated : memoryVerdict::fits, idleLie, t0 + step * i), "") << i;
    }
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0 + kOverstatedFor),
              "its account showed 896 MB of memory it did not hold (0 MB)");
  }
  {
    // Once it has fitted for as long, it starts again.
    memoryStreak s;
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0), "");
    EXPECT_EQ(s.look(memoryVerdict::fits, idleLie, t0 + kOverstatedFor), "");
    EXPECT_EQ(s.look(memoryVerdict::overstated, idleLie, t0 + kOverstatedFor * 3 / 2), "");
  }
}

// The kernel's word on a real process: a child that touches memory its (absent) count never
// shows is found out; one that holds nothing is not, and a process that is not there cannot
// be watched at all.
TEST(ReaderMemory, AProcessHoldingUncountedMemoryIsFoundOut) {
  EXPECT_FALSE(memoryWatch::open(0x7ffffff0));

  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    (void)!::read(go[0], &c, 1);
    const size_t n = kUncountedRoom + 128 * kMiB;
    void* m = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) std::memset(m, 1, n);
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  auto watch = memoryWatch::open(child);
  ASSERT_TRUE(watch) << watch.error().message();
  const uint64_t own = watch->resident().value_or(0);
  ASSERT_GT(own, 0u);
  memoryCheck check(*watch, own, 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(check.look(0, false, t0), "");
  EXPECT_EQ(check.look(0, false, t0 + kOverstatedFor), "");

  char c = 1;
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(check.look(0, true, t0), "");
  EXPECT_EQ(check.look(0, true, t0 + kUncountedFor).rfind("the document needs more memory than it may have: it held ", 0), 0u);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
