/*
 * Checks that log arguments are formatted only when their level is enabled, and pins the limit
 * presets and the limit error. A value with a counting formatter shows that the installed logger
 * does no formatting, while a small subclass keeps the lines it is given.
 */
#include "doriziveze/common/logger.h"

#include <gtest/gtest.h>

#include "doriziveze/common/limits.h"

namespace doriziveze::common {
namespace {

// A value that counts how often it is formatted.
struct Counted {
  // A pointer, because format receives a const object and the count has to be visible to the test.
  int* formats;
};

}  // namespace
}  // namespace doriziveze::common

// fmt::formatter cannot be specialised inside doriziveze::common, so the namespaces are closed
// around it. The int base supplies the parsing of the format spec.
template <>
struct fmt::formatter<doriziveze::common::Counted> : fmt::formatter<int> {
  template <class Ctx>
  auto format(const doriziveze::common::Counted& c, Ctx& ctx) const {
    ++*c.formats;
    return fmt::formatter<int>::format(0, ctx);
  }
};

namespace doriziveze::common {
namespace {

TEST(Logger, InstalledLoggerDiscardsWithoutFormatting) {
  for (int level : {-1, LogLevelError, LogLevelWarning, LogLevelNotice, LogLevelInfo, LogLevelDebug, LogLevelTrace, 99}) {
    EXPECT_FALSE(Log.IsLogLevel(level)) << level;
  }
  int formats = 0;
  Counted c{&formats};
  Log.Debug("{}", c);
  Log.Error("{} {}", c, 1);
  Log.Info("{}", c);
  Log.Notice("{}", c);
  Log.Trace("{}", c);
  Log.Warning("{}", c);
  EXPECT_EQ(formats, 0);
}

// A logger that keeps what it is given, to show that enabled levels are formatted.
class Keeping final : public Logger {
 public:
  // More detailed levels have larger numbers: Debug itself passes, Trace does not.
  bool IsLogLevel(LogLevel level) const override { return level <= LogLevelDebug; }
  std::vector<std::string> lines;

 protected:
  void write(LogLevel, std::string_view m) override { lines.emplace_back(m); }
};

TEST(Logger, EnabledLevelsAreFormatted) {
  Keeping k;
  k.Debug("a {} b", 7);
  k.Trace("never {}", 1);
  ASSERT_EQ(k.lines.size(), 1u);
  EXPECT_EQ(k.lines[0], "a 7 b");
}

TEST(Limits, PresetsAndTheLimitError) {
  const Limits& d = Limits::Default();
  EXPECT_EQ(d.maxStreamDecodedBytes, 256ull << 20);
  EXPECT_EQ(d.maxDocumentDecodedBytes, 1ull << 30);
  EXPECT_EQ(d.maxNestingDepth, 256);
  EXPECT_EQ(d.maxLengthChain, 32);
  EXPECT_EQ(d.maxXrefEntries, 8388607);
  const Limits& f = Limits::Fuzzing();
  // Only the order of the two presets is pinned, not the fuzzing values.
  EXPECT_LT(f.maxStreamDecodedBytes, d.maxStreamDecodedBytes);
  EXPECT_LT(f.maxNestingDepth, d.maxNestingDepth);
  // The limit is inclusive: 11 against 10 fails, while 10 against 10 passes below.
  auto st = CheckLimit(11, 10, "bytes");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "limit exceeded: bytes");
  Error wrapped = Error::Wrap(st.error(), "stream 4");
  EXPECT_TRUE(Is(wrapped, ErrLimitExceeded));
  EXPECT_TRUE(CheckLimit(10, 10, "bytes"));
}

}  // namespace
}  // namespace doriziveze::common
