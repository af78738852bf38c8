// A reader's standard error as the scanner relays it: one quoted line for each line the reader
// wrote, whatever bytes it wrote and however they came; bounded in line length and count, so
// that a reader flooding its log costs the scanner no memory and the log no end.
#include "textextract/scanner_side/reader_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using textextract::readers::kReaderLogLineBytes;
using textextract::readers::kReaderLogLines;
using textextract::readers::readerLog;

constexpr pid_t kPid = 42;

std::string quoted(const std::string& text) { return "reader 42: \"" + text + "\""; }

std::vector<std::string> manyLines(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(quoted("line " + std::to_string(i)));
  return out;
}

// A chunk that is not written: the reader is given its next file there.
const std::string kNextFile = "\x01next file";

struct relayCase {
  const char* name;
  std::vector<std::string> chunks;  // written by the reader, the log drained after each (or kNextFile)
  std::vector<std::string> want;    // logged once the reader has ended
};

std::vector<relayCase> cases() {
  std::string flood;
  for (int i = 0; i < kReaderLogLines + 10; ++i) flood += "line " + std::to_string(i) + "\n";
  std::vector<std::string> flooded = manyLines(kReaderLogLines);
  flooded.push_back("reader 42: has logged " + std::to_string(kReaderLogLines) +
                    " lines about one file; the rest of them is left out");
  size_t leftOut = 0;
  for (int i = kReaderLogLines; i < kReaderLogLines + 10; ++i) leftOut += ("line " + std::to_string(i) + "\n").size();
  flooded.push_back("reader 42: " + std::to_string(leftOut) + " bytes of its log were left out");
  // One file's flood leaves the next file its whole allowance.
  std::vector<std::string> twoFloods = flooded;
  twoFloods.insert(twoFloods.end(), flooded.begin(), flooded.end());

  const std::string longLine(3 * kReaderLogLineBytes, 'x');
  return {
      {"a line", {"reader: runs without its system-call filter\n"},
       {quoted("reader: runs without its system-call filter")}},
      {"lines split and joined across writes", {"first\nsec", "ond\n", "\nthird\n"},
       {quoted("first"), quoted("second"), quoted(""), quoted("third")}},
      {"escape sequences and control characters",
       {"\x1b]0;title\x07\x1b[2J\recho INJECTED\n", "8-bit CSI \xc2\x9b" "31m\n"},
       {quoted("\\x1b]0;title\\a\\x1b[2J\\recho INJECTED"), quoted("8-bit CSI \\u009b31m")}},
      {"bytes that are not text", {std::string("nul \0 and \xff\xfe\n", 13)}, {quoted("nul \\x00 and \\xff\\xfe")}},
      {"a last line without its newline", {"done\nhalf a li", "ne"}, {quoted("done"), quoted("half a line")}},
      {"a long line cut at its bound", {longLine.substr(0, 1000), longLine.substr(1000) + "\nnext\n"},
       {quoted(std::string(kReaderLogLineBytes, 'x')) + " (cut)", quoted("next")}},
      {"a long last line", {longLine}, {quoted(std::string(kReaderLogLineBytes, 'x')) + " (cut)"}},
      {"a flood", {flood}, flooded},
      {"a flood about each of two files", {flood, kNextFile, flood}, twoFloods},
  };
}

TEST(ReaderLog, EachLineIsQuotedAndBounded) {
  for (const relayCase& c : cases()) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> got;
    {
      readerLog log(fds[0], kPid, [&](std::string_view line) { got.emplace_back(line); });
      for (const std::string& chunk : c.chunks) {
        if (chunk == kNextFile) {
          log.nextFile();
          continue;
        }
        // A flood is more than the pipe holds: written and drained in turns, as the scanner
        // reads while the reader writes.
        for (size_t at = 0; at < chunk.size();) {
          const ssize_t n = ::write(fds[1], chunk.data() + at, std::min<size_t>(chunk.size() - at, 4096));
          ASSERT_GT(n, 0);
          at += static_cast<size_t>(n);
          log.drain();
        }
      }
      ::close(fds[1]);
      log.finish();
      EXPECT_EQ(log.fd(), -1);
    }
    EXPECT_EQ(got, c.want);
  }
}

// Draining takes what is there and never waits for more: a reader that writes nothing, or
// half a line, holds nobody.
TEST(ReaderLog, DrainNeverWaits) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::vector<std::string> got;
  readerLog log(fds[0], kPid, [&](std::string_view line) { got.emplace_back(line); });
  log.drain();
  ASSERT_EQ(::write(fds[1], "half", 4), 4);
  log.drain();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(log.fd(), fds[0]);
  ASSERT_EQ(::write(fds[1], "\n", 1), 1);
  log.drain();
  EXPECT_EQ(got, std::vector<std::string>{quoted("half")});
  ::close(fds[1]);
}

// One look at the pipe reads a bounded amount, so a reader that writes without end cannot
// hold the thread that watches it; the next looks take the rest.
TEST(ReaderLog, OneDrainReadsABoundedAmount) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 20);
  const std::string line = std::string(999, 'x') + "\n";
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(::write(fds[1], line.data(), line.size()), 1000);
  int got = 0;
  readerLog log(fds[0], kPid, [&](std::string_view) { ++got; });
  log.drain();
  EXPECT_GT(got, 0);
  EXPECT_LE(static_cast<size_t>(got) * line.size(), textextract::readers::kReaderLogDrainBytes);
  for (int looks = 0; looks < kLines && got < kLines; ++looks) log.drain();
  EXPECT_EQ(got, kLines);
  ::close(fds[1]);
}

}  // namespace
