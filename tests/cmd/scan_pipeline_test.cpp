#include "cmd/scan_pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/db.h"
#include "temp_db.h"

namespace cmd {
namespace {

class ScanBatchesTest : public TempDBTest {
 protected:
  // Each batch's records, as the loop hands them out. A loop that takes the same rows again and
  // again is stopped after a few batches.
  std::vector<std::vector<File>> Run(const std::function<void(const std::vector<File>&)>& write, size_t* left) {
    struct Endless {};
    std::vector<std::vector<File>> batches;
    try {
      *left = scanBatches(*db_, [&](const std::vector<File>& batch) {
        if (batches.size() == 5) throw Endless{};
        batches.push_back(batch);
        write(batch);
      });
    } catch (const Endless&) {
      ADD_FAILURE() << "the loop goes on after " << batches.size() << " batches";
    }
    return batches;
  }
  // Writes each record as the scan does, its scan times set.
  void WriteScanned(const std::vector<File>& batch) {
    std::vector<File> scanned = batch;
    for (File& f : scanned) f.ScanStartedAt = f.ScanFinishedAt = 1;
    ASSERT_TRUE(bulkInsertFiles(*db_, scanned));
  }
  void InsertRows(const std::string& prefix, int n) {
    auto c = db_->Acquire();
    ASSERT_TRUE((*c)->Exec("BEGIN"));
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE((*c)->Run("insert into files (path, size, extension, skip) values (?, 10, '.txt', 0)",
                            {prefix + std::to_string(i)}));
    }
    ASSERT_TRUE((*c)->Exec("COMMIT"));
  }
};

// Rows the scan cannot finish (a path that is not text: its update matches nothing, or a write
// that stores nothing) end the loop after one pass: every row is handed out once.
TEST_F(ScanBatchesTest, NoRowIsHandedOutTwice) {
  struct Case {
    const char* name;
    const char* plant;  // rows of files besides the text rows
    int textRows;
    bool written;  // whether the batches are written
    size_t wantLeft;
  };
  const Case kCases[] = {
      {"text paths, written", "", 3, true, 0},
      {"a NULL path and a BLOB path beside text paths",
       "insert into files (path, size, skip) values (NULL, 10, 0), (x'2f6200ff', 10, 0)", 3, true, 2},
      {"nothing written", "", 3, false, 3},
      // More rows than a batch holds, none finished: the second batch takes only the rest.
      {"more unfinished rows than a batch", "", static_cast<int>(kBatchRows) + 7, false, kBatchRows + 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Exec("delete from files");
    InsertRows("/t", c.textRows);
    if (*c.plant) Exec(c.plant);
    const int64_t rows = Count("select count(*) from files");
    size_t left = 0;
    auto batches = Run(
        [&](const std::vector<File>& batch) {
          if (c.written) WriteScanned(batch);
        },
        &left);
    EXPECT_EQ(left, c.wantLeft);
    std::map<std::string, int> handedOut;
    size_t records = 0;
    for (const auto& b : batches) {
      EXPECT_LE(b.size(), kBatchRows);
      records += b.size();
      for (const File& f : b) ++handedOut[f.Path];
    }
    EXPECT_EQ(records, static_cast<size_t>(rows));
    EXPECT_EQ(handedOut.size(), static_cast<size_t>(rows));
    for (const auto& [path, times] : handedOut) EXPECT_EQ(times, 1) << path;
    EXPECT_EQ(Count("select count(*) from files where scan_started_at is null"), static_cast<int64_t>(c.wantLeft));
  }
}

// Skipped rows and rows over the scan limit are never handed out; an empty table ends at once.
TEST_F(ScanBatchesTest, OnlyUnscannedRowsUnderTheLimitAreHandedOut) {
  Exec("insert into files (path, size, skip) values ('/skipped', 10, 1), ('/large', 15562240, 0), "
       "('/done', 10, 0), ('/todo', 15562239, 0)");
  Exec("update files set scan_started_at = 5 where path = '/done'");
  size_t left = 1;
  auto batches = Run([&](const std::vector<File>& batch) { WriteScanned(batch); }, &left);
  EXPECT_EQ(left, 0u);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 1u);
  EXPECT_EQ(batches[0][0].Path, "/todo");
  EXPECT_EQ(batches[0][0].Extension, "");
  Exec("delete from files");
  EXPECT_TRUE(Run([&](const std::vector<File>&) {}, &left).empty());
  EXPECT_EQ(left, 0u);
}

}  // namespace
}  // namespace cmd
