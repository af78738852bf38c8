// A reader keeps working while a 50,000-file enumeration holds its transaction. Run in the
// plain build only: creating the tree is slow under the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cmd/enumerate.h"
#include "temp_db.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

class EnumerateLargeTest : public TempDBTest {};

TEST_F(EnumerateLargeTest, ReaderKeepsWorkingDuringLargeEnumeration) {
  constexpr int kFiles = 50000;
  for (int d = 0; d < 50; ++d) {
    fs::path folder = dir_ / "tree" / std::to_string(d);
    fs::create_directories(folder);
    for (int i = 0; i < kFiles / 50; ++i) {
      int fd = ::open((folder / std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> failures{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto c = db_->Acquire();
      if (!c || !(*c)->QueryInt("select count(*) from files where scan_started_at is null or skip = 1")) ++failures;
      ++reads;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto n = enumerateFilesInto(*db_, (dir_ / "tree").string());
  done = true;
  reader.join();
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(*n, kFiles);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(Count("select count(*) from files"), kFiles);
}

}  // namespace
}  // namespace cmd
