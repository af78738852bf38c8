#include "cmd/report.h"

#include <gtest/gtest.h>

#include "temp_db.h"

namespace cmd {
namespace {

class ReportTest : public TempDBTest {};

TEST_F(ReportTest, EmptyDatabasePrintsZeros) {
  auto r = buildReport(*db_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->EarliestScanTime.IsZero());
  EXPECT_TRUE(r->TopFilesPerPIIType.empty());
  EXPECT_EQ(FormatTextReport(*r),
            "Velmorandi Report\n"
            "\n"
            "      Total Files Size:0 B\n"
            "   Total Files Scanned:0\n"
            " Total Files Unscanned:0\n"
            "\n"
            "Mime Type Counts\n"
            "\n"
            "Top 25 Files Per PII Type\n");
}

TEST_F(ReportTest, CountsSizesAndTypes) {
  // 1234 scanned text files of 66,730 bytes each (82,344,820 in all), 2 PDFs (one skipped),
  // 3 unscanned rows without a type.
  Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1234) "
       "insert into files (path, size, mime_type, scan_started_at, scan_finished_at) "
       "select '/t' || i, 66730, 'text/plain', 1, 2 from n");
  Exec("insert into files (path, size, mime_type, scan_started_at, scan_finished_at, skip) values "
       "('/p1', 0, 'application/pdf', 1, 2, 0), ('/p2', 0, 'application/pdf', 1, 2, 1)");
  Exec("insert into files (path, size) values ('/u1', 0), ('/u2', 0), ('/u3', 0)");
  Exec("insert into matches (file_path, type, text) values ('/t1', 'ssn', 'a'), ('/t1', 'email', 'b'), "
       "('/t2', 'email', 'c')");
  auto r = buildReport(*db_);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->TotalFiles, 1239);
  EXPECT_EQ(r->TotalFilesScanned, 1235);
  EXPECT_EQ(r->TotalFilesUnscanned, 4);
  EXPECT_EQ(r->TotalFileSize, 82344820u);
  ASSERT_EQ(r->PIITypeCounts.size(), 2u);
  EXPECT_EQ(r->PIITypeCounts[0].Type, "email");
  EXPECT_EQ(r->PIITypeCounts[0].Count, 2);
  EXPECT_EQ(FormatTextReport(*r),
            "Velmorandi Report\n"
            "\n"
            "      Total Files Size:82 MB\n"
            "   Total Files Scanned:1,235\n"
            " Total Files Unscanned:4\n"
            "\n"
            "Mime Type Counts\n"
            "      text/plain|1234\n"
            " application/pdf|2\n"
            "\n"
            "Top 25 Files Per PII Type\n");
}

TEST_F(ReportTest, TopFilesPerTypeByCountThenPath) {
  // ssn: 41 rows (/m 40, /y 1); email: 36 rows (/y and /z 3 each, /e00../e29 1 each);
  // address: 5 rows (/b and /a 2 each, /c 1). Rows are inserted out of path order.
  Exec("insert into matches (file_path, type, text) values "
       "('/z', 'email', 'z'), ('/z', 'email', 'z'), ('/b', 'address', 'b'), ('/y', 'email', 'y'), "
       "('/c', 'address', 'c'), ('/z', 'email', 'z'), ('/a', 'address', 'a'), ('/y', 'ssn', 's'), "
       "('/y', 'email', 'y'), ('/b', 'address', 'b'), ('/y', 'email', 'y'), ('/a', 'address', 'a')");
  Exec("with recursive n(i) as (select 29 union all select i - 1 from n where i > 0) "
       "insert into matches (file_path, type, text) select printf('/e%02d', i), 'email', 'e' from n");
  Exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 40) "
       "insert into matches (file_path, type, text) select '/m', 'ssn', 's' || i from n");

  auto top = topFilesPerPIIType(*db_);
  ASSERT_TRUE(top) << top.error().message();
  ASSERT_EQ(top->size(), 3u);
  EXPECT_EQ(top->at("email").size(), kTopFilesPerType);
  auto r = buildReport(*db_);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->TopFilesPerPIIType.empty());
  r->TopFilesPerPIIType = std::move(*top);

  std::string email = "\nPII Type: email\n 3|/y\n 3|/z\n";
  for (int i = 0; i < 23; ++i) email += " 1|/e" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
  const std::string text = FormatTextReport(*r);
  const std::string want = "\nTop 25 Files Per PII Type\n"
                           "\nPII Type: ssn\n 40|/m\n  1|/y\n" + email +
                           "\nPII Type: address\n 2|/a\n 2|/b\n 1|/c\n";
  ASSERT_GE(text.size(), want.size());
  EXPECT_EQ(text.substr(text.size() - want.size()), want);
}

TEST_F(ReportTest, TopFilesSectionAndFailingQuery) {
  Report r;
  r.TopFilesPerPIIType["ssn"] = {{"/a", 12}, {"/bb", 3}};
  EXPECT_NE(FormatTextReport(r).find("\nTop 25 Files Per PII Type\n\nPII Type: ssn\n 12|/a\n  3|/bb\n"),
            std::string::npos);

  Exec("drop table matches");
  auto failed = buildReport(*db_);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("no such table"), std::string::npos);
  EXPECT_FALSE(topFilesPerPIIType(*db_));
}

}  // namespace
}  // namespace cmd
