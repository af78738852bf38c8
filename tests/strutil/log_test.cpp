#include "strutil/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace strutil {
namespace {

TEST(Log, PrefixHasDateTimeFileAndLine) {
  testing::internal::CaptureStderr();
  Logf("hello {}", 42);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d log_test\.cpp:\d+: hello 42\n)")))
      << out;
}

}  // namespace
}  // namespace strutil
