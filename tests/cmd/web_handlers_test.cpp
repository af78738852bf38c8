/*
 * Checks the viewer's pages, its CSV download and a few helpers behind them by sending GET
 * requests to a router and searching the answers for exact pieces of HTML or text. The tests share
 * one database that is created once per process, so the fixture empties both tables and inserts
 * the same few files before each test. Helpers write rows straight through the connection pool,
 * the router reads them back, and the assertions compare the two. Expected sizes, dates and counts
 * therefore follow from the constants in the helpers: changing a fixture row means changing the
 * numbers in several tests.
 */
#include "cmd/web_handlers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cmd/db.h"
#include "cmd/web_access.h"
#include "strutil/quote.h"
#include "web_test_util.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;

// One database per test process (ensureDB runs once), in a folder of its own that is also
// the current directory.
class WebEnvironment : public ::testing::Environment {
 public:
  // The process id keeps test processes that run side by side out of each other's folder. Ids are
  // reused, so a folder left by an earlier run is removed before the database is created; old rows
  // would otherwise survive into this run.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("webtest_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    ensureDB((dir_ / "velmorandi.db").string());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code doesn't throw, so a folder that can't be removed doesn't
    // fail the run.
    fs::remove_all(dir_, ec);
  }
  // Static so that tests can place real files in the folder. It is empty until SetUp has run, so
  // it can't be used while other static objects are being initialized.
  static fs::path dir_;
};
fs::path WebEnvironment::dir_;
// The constant exists for its initializer, which registers the environment before main runs.
// GoogleTest takes ownership of the object and deletes it, so nothing here may.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WebEnvironment);

// ASSERT_* needs a function that returns void and leaves only that function. A failing statement
// marks the test as failed, but the calling test carries on.
void exec(const std::string& sql) {
  auto c = db().Acquire();
  ASSERT_TRUE(c);
  auto r = (*c)->Exec(sql);
  ASSERT_TRUE(r) << r.error().message();
}

// An unscanned file has NULL for both counts and both scan times, which is what sets it apart from
// a file scanned with no findings. An empty mime type also becomes NULL, while an empty sha or
// results stays an empty string. The times are milliseconds since 1970: 1726844640000 is 20
// September 2024, 15:04 UTC, and the scan ends 1,250 ms later, which the pages show as "03:04 PM"
// and "1.25s".
void insertFile(const std::string& path, const std::string& mime, int64_t ssns, int64_t emails,
                bool scanned = true, const std::string& sha = "", const std::string& results = "") {
  auto c = db().Acquire();
  ASSERT_TRUE(c);
  auto r = (*c)->Run(
      "INSERT INTO files (path, size, extension, mime_type, sha256, potential_tax_ids_or_ssns, "
      "unique_emails, unique_addresses, exact_matches, scan_started_at, scan_finished_at, results) "
      "VALUES (?, 1500, '.txt', ?, ?, ?, ?, 0, 0, ?, ?, ?)",
      {path, mime.empty() ? SqlValue() : SqlValue(mime), sha, scanned ? SqlValue(ssns) : SqlValue(),
       scanned ? SqlValue(emails) : SqlValue(), scanned ? SqlValue(int64_t{1726844640000}) : SqlValue(),
       scanned ? SqlValue(int64_t{1726844641250}) : SqlValue(), results});
  ASSERT_TRUE(r) << r.error().message();
}

void insertMatch(const std::string& path, const std::string& type, const std::string& text) {
  auto c = db().Acquire();
  ASSERT_TRUE(c);
  auto r = (*c)->Run("INSERT INTO matches (file_path, type, text) VALUES (?, ?, ?)", {path, type, text});
  ASSERT_TRUE(r) << r.error().message();
}

bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// The row of table files that holds `path`.
int64_t rowOf(const std::string& path) {
  auto c = db().Acquire();
  auto id = (*c)->QueryInt("SELECT rowid FROM files WHERE path = ?", {path});
  // Both levels are tested: the query has to succeed and has to have found a row. Otherwise the
  // result is 0, an id for which /file_info answers 404, so a wrong path shows up as a failed
  // request.
  return id && *id ? **id : 0;
}

// Counts occurrences that don't overlap, since each search resumes after the whole of the last
// hit. `part` must not be empty, or the position would never advance.
size_t countOf(const std::string& body, const std::string& part) {
  size_t n = 0;
  for (size_t at = body.find(part); at != std::string::npos; at = body.find(part, at + part.size())) ++n;
  return n;
}

class WebHandlersTest : public ::testing::Test {
 protected:
  // Six files of 1,500 bytes: two with findings, one never scanned, one skipped and two scanned
  // without findings. Tests that count rows or add up sizes depend on this number.
  void SetUp() override {
    exec("DELETE FROM matches; DELETE FROM files;");
    insertFile("/data/a.txt", "text/plain", 5, 4, true, "0123456789abcdef");
    // Stored out of order on purpose: the list page shows a, b and c, so its sample must have been
    // sorted, and d shows that the sample stops at three.
    for (const char* e : {"d@x.com", "a@x.com", "c@x.com", "b@x.com"}) insertMatch("/data/a.txt", "email", e);
    insertMatch("/data/a.txt", "ssn", "123-45-6789");
    insertFile("/data/b.pdf", "application/pdf", 1, 1);
    // The comma inside the text tells a single value apart from a list joined with commas, both in
    // links and in the CSV.
    insertMatch("/data/b.pdf", "email", "x,y@gmail.com");
    insertFile("/data/c.txt", "", 0, 0, false);
    // Differs from the other folders only in the case of one letter, to show that the path filter
    // is case-sensitive.
    insertFile("/Data/e.txt", "text/plain", 0, 0);
    // "%" and "_" are wildcards in SQL LIKE. If the filter passed them through, "/data/100%" would
    // also find the next file, 100ab.txt.
    insertFile("/data/100%_x.txt", "text/plain", 0, 0);
    insertFile("/data/100ab.txt", "text/plain", 0, 0);
    // insertFile has no parameter for this column, so the flag is set afterwards. It moves a
    // scanned file into the unscanned list.
    exec("UPDATE files SET skip = 1 WHERE path = '/Data/e.txt'");
  }
  WebAnswer get(const std::string& target, const httplib::Headers& headers = {}) {
    return webRequest(router_, "GET", target, "127.0.0.1:8080", headers);
  }
  // GoogleTest builds a new fixture object for each test, so the router is new each time. The
  // database is not, which is why SetUp has to reset the rows.
  const WebRouter router_ = router(viewerRescans(), kTestSecret);
};

TEST_F(WebHandlersTest, IndexShowsTheReport) {
  WebAnswer a = get("/");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(has(a.body, "<title>Home | Velmorandi</title>"));
  // The total of the six fixture files: 6 × 1,500 = 9,000 bytes.
  EXPECT_TRUE(has(a.body, "<td>9.0 kB</td>"));
  EXPECT_TRUE(has(a.body, "PII Found"));
  EXPECT_TRUE(has(a.body, "<a class=\"link\" href=\"/files?type=email\">\U0001F4E7 email</a>"));
  EXPECT_TRUE(has(a.body, "href=\"/files?mime_type=text/plain\">text/plain</a>"));
  EXPECT_TRUE(has(a.body, "Fri, Sep. 20, 2024 at 03:04 PM"));
  EXPECT_FALSE(has(a.body, "Files are not yet scanned."));
}

// The full pages hold the page key their scripts send; it is the process's own.
TEST_F(WebHandlersTest, FullPagesHoldThePageKey) {
  // Built from the value this process holds, so the test fails if a page carries a different key
  // or leaves the holder out.
  const std::string holder = "<div id=\"page-key\" data-key=\"" + WebPageKey() + "\" hidden></div>";
  EXPECT_EQ(WebPageKey().size(), 64u);
  for (const char* target : {"/", "/files", "/files/unscanned"}) {
    SCOPED_TRACE(target);
    EXPECT_TRUE(has(get(target).body, holder));
  }
}

TEST_F(WebHandlersTest, IndexOfAnEmptyDatabase) {
  exec("DELETE FROM matches; DELETE FROM files;");
  WebAnswer a = get("/");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(has(a.body, "Files are not yet scanned."));
  // Without rows there are no scan times to show, and a missing time is printed as the first
  // moment of year 1. The page has two such dates.
  EXPECT_EQ(countOf(a.body, "Mon, Jan. 1, 0001 at 12:00 AM"), 2u);
  EXPECT_FALSE(has(a.body, "PII Found"));
  EXPECT_FALSE(has(a.body, "Mime Types"));
}

TEST_F(WebHandlersTest, FileListFiltersAndOrder) {
  struct Case {
    const char* target;
    std::vector<std::string> rows;  // paths in page order
  };
  static const Case kCases[] = {
      {"/files", {"/data/a.txt", "/data/b.pdf"}},  // the rest tie at zero or are unscanned
      {"/files?mime_type=application/pdf", {"/data/b.pdf"}},
      {"/files?sha256=0123456789abcdef", {"/data/a.txt"}},
      {"/files?path=/data/100%25", {"/data/100%_x.txt"}},
      {"/files?path=/data/100_", {}},
      {"/files?path=/Data/", {"/Data/e.txt"}},
      {"/files?mime_type=text/plain&path=/data/a", {"/data/a.txt"}},
      {"/files?mime_type=application/pdf&path=/data/a", {}},
      {"/files?type=email&mime_type=application/pdf&path=/nowhere", {"/data/a.txt", "/data/b.pdf"}},
      {"/files?type=email&text=GMAIL", {"/data/b.pdf"}},
      {"/files?type=email&text=%25", {}},
      {"/files?type=ssn", {"/data/a.txt"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    WebAnswer a = get(c.target);
    ASSERT_EQ(a.status, 200) << a.body;
    std::vector<std::string> got;
    // The marker ends the opening tag of a row's file link, so what follows it up to "</a>" is the
    // path as displayed.
    for (size_t at = a.body.find("data-panel-toggle>"); at != std::string::npos;
         at = a.body.find("data-panel-toggle>", at + 1)) {
      size_t start = at + std::string("data-panel-toggle>").size();
      std::string shown = a.body.substr(start, a.body.find("</a>", start) - start);
      // The page puts a line-break hint after each slash: "/<wbr>data/<wbr>a.txt" becomes
      // "/data/a.txt" once the five-character tags are cut out.
      for (size_t w; (w = shown.find("<wbr>")) != std::string::npos;) shown.erase(w, 5);
      got.push_back(shown);
    }
    // Only the first two of the six rows have a fixed order. The full count is checked before the
    // list is cut, so a lost row still fails the test.
    if (std::string(c.target) == "/files") {
      ASSERT_EQ(got.size(), 6u);
      got.resize(2);
    }
    EXPECT_EQ(got, c.rows);
  }
}

TEST_F(WebHandlersTest, FileListRowsShowSummaries) {
  WebAnswer all = get("/files");
  ASSERT_EQ(all.status, 200);
  EXPECT_TRUE(has(all.body, "<title>Files | Velmorandi</title>"));
  EXPECT_TRUE(has(all.body, "href=\"/file_info?id=" + std::to_string(rowOf("/data/a.txt")) + "\""));
  // Three texts in text order and every type with its count.
  EXPECT_TRUE(has(all.body, "a@x.com,b@x.com,c@x.com")) << all.body;
  EXPECT_TRUE(has(all.body, "email (4)"));
  EXPECT_TRUE(has(all.body, "ssn (1)"));
  // Six rows fit on the first page of 500, so neither paging link may appear.
  EXPECT_FALSE(has(all.body, "Next</a>"));
  EXPECT_FALSE(has(all.body, "Previous page"));

  // The offset is passed to show that a link built from a sample text keeps the parameters of the
  // current page and adds its own. They come out in name order: offset, text, type.
  WebAnswer typed = get("/files?type=email&offset=0");
  ASSERT_EQ(typed.status, 200);
  EXPECT_TRUE(has(typed.body, "<td>email (4)</td>"));
  // The whole sample, commas and all, is one text value.
  EXPECT_TRUE(has(typed.body, "href=\"/files?offset=0&amp;text=x%2Cy%40gmail.com&amp;type=email\">x,y@gmail.com</a>"));
}

TEST_F(WebHandlersTest, BackLinkOnlyLeadsToThisServer) {
  struct Case {
    const char* referer;
    const char* want;
  };
  static const Case kCases[] = {
      {"", "/"},
      {"/files?type=email", "/files?type=email"},
      {"http://127.0.0.1:8080/files/unscanned", "http://127.0.0.1:8080/files/unscanned"},
      {"http://localhost:8080", "/"},
      {"https://evil.example/", "/"},
      {"//evil.example/x", "/"},
      {"/\\evil.example", "/"},
      {"http://127.0.0.1:8080.evil.example/", "/"},
      {"javascript:alert(1)", "/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.referer);
    EXPECT_EQ(backURL(c.referer), c.want);
  }
  // The same rule once more through a whole request, to show that the page uses the checked
  // address and not the raw header.
  WebAnswer a = get("/files", {{"Referer", "https://evil.example/"}});
  EXPECT_TRUE(has(a.body, "<a class=\"btn btn-sm\" href=\"/\">&lt; Back</a>"));
}

TEST_F(WebHandlersTest, Paging) {
  exec("DELETE FROM matches; DELETE FROM files;");
  // One file more than a page holds. The counts fall from 999 for /p/0001 to 499 for /p/0501, so
  // no two rows tie and the order is the same on each run.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501)
          INSERT INTO files (path, potential_tax_ids_or_ssns, unique_addresses, unique_emails,
                             exact_matches, scan_started_at, scan_finished_at)
          SELECT printf('/p/%04d', i), 1000 - i, 0, 0, 0, 1, 2 FROM n)");
  struct Case {
    const char* target;
    size_t rows;
    const char* previous;  // null when absent
    const char* next;      // null when absent
  };
  // An offset that is negative or not a number acts as 0. From 250 there are 501 - 250 = 251 rows
  // left, and the previous link is simply 250 - 500 = -250, which the next request reads as 0
  // again.
  static const Case kCases[] = {
      {"/files", 500, nullptr, "/files?offset=500"},
      {"/files?offset=abc", 500, nullptr, "/files?offset=500"},
      {"/files?offset=-500", 500, nullptr, "/files?offset=500"},
      {"/files?offset=500", 1, "/files?offset=0", nullptr},
      {"/files?offset=250", 251, "/files?offset=-250", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    WebAnswer a = get(c.target);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(countOf(a.body, "data-panel-toggle>"), c.rows);
    // Compares presence with expectation in both directions, so a link that shouldn't be there
    // fails as well as a missing one.
    EXPECT_EQ(has(a.body, "Previous page"), c.previous != nullptr);
    if (c.previous) {
      EXPECT_TRUE(has(a.body, std::string("href=\"") + c.previous + "\">Previous page"));
    }
    EXPECT_EQ(has(a.body, ">Next</a>"), c.next != nullptr);
    if (c.next) {
      EXPECT_TRUE(has(a.body, std::string("href=\"") + c.next + "\">Next"));
    }
  }
  // The first and the last file by count, which shows that the second page continues where the
  // first one stopped.
  EXPECT_TRUE(has(get("/files").body, ">/<wbr>p/<wbr>0001</a>"));
  EXPECT_TRUE(has(get("/files?offset=500").body, ">/<wbr>p/<wbr>0501</a>"));
}

TEST_F(WebHandlersTest, UnscannedList) {
  WebAnswer a = get("/files/unscanned");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(has(a.body, "<title>Unscanned Files | Velmorandi</title>"));
  EXPECT_EQ(countOf(a.body, "data-panel-toggle>"), 2u);  // never scanned, and skipped
  // Unlike /files, this list prints the path in one piece, without line-break hints.
  EXPECT_TRUE(has(a.body, ">/data/c.txt<"));
  EXPECT_TRUE(has(a.body, ">/Data/e.txt<"));
  EXPECT_TRUE(has(a.body, "<td>1.5 kB</td>"));
  // Expected here even though only two rows are listed; /files leaves its Next link out in that
  // case.
  EXPECT_TRUE(has(a.body, "href=\"/files/unscanned?offset=500\">Next</a>"));
}

TEST_F(WebHandlersTest, CSVHasEveryFileQuotedAndDefused) {
  // A path that a spreadsheet would run as a formula if the field began with its "=".
  insertFile("=cmd|' /C calc'!A0", "text/plain", 0, 0);
  insertMatch("/data/b.pdf", "csz", "-2+3");
  WebAnswer a = get("/files/csv");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(a.header("Content-Disposition"), "attachment; filename=files.csv");
  ASSERT_FALSE(a.body.empty());
  EXPECT_EQ(a.body.back(), '\n');
  // The six fixture files and the one added above, one line each. There is no heading line, so the
  // text starts directly with the first path.
  EXPECT_EQ(countOf(a.body, "\n"), 7u);
  EXPECT_EQ(a.body.find("/data/a.txt,\""), 0u) << a.body;
  // A file without matches keeps its two separators, so the number of fields is the same on each
  // line.
  EXPECT_TRUE(has(a.body, "/data/c.txt,,\n"));
  EXPECT_TRUE(has(a.body, "'=cmd|' /C calc'!A0,,\n"));
  // Two types in one field: quoted; an inner quote doubled; a leading "-" defused.
  std::string b = a.body.substr(a.body.find("/data/b.pdf"));
  // Cuts the text down to the line of b.pdf, so the comparison below covers the whole record and
  // not just a part of it.
  b = b.substr(0, b.find('\n'));
  EXPECT_EQ(b, "/data/b.pdf,\"csz (1),email (1)\",\"'-2+3,x,y@gmail.com\"");
}

TEST(WebCSVTest, FieldQuoting) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Two steps in a fixed order. First, text that a spreadsheet could take for a formula gets an
  // apostrophe in front. Then the result is quoted if it holds a comma, quote or line break,
  // starts with white space, or is exactly "\.". The order shows in the results: " lead" is quoted
  // for its leading space, but " =1" becomes "' =1" without quotes, since the apostrophe now comes
  // first. With "\n=1" both apply, and the apostrophe ends up inside the quotes.
  static const Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" lead", "\" lead\""},
      {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"\\.", "\"\\.\""},
      {"|cmd", "'|cmd"},
      {"%SYSTEMROOT%", "'%SYSTEMROOT%"},
      {" |x", "' |x"},
      {"\uFF5Cx", "'\uFF5Cx"},
      {"\uFF05x", "'\uFF05x"},
      {"\uFE6Ax", "'\uFE6Ax"},
      {"a|b%", "a|b%"},
      // Formula characters after byte-order marks or white space, and their full-width forms.
      {"\xEF\xBB\xBF=1+1", "'\xEF\xBB\xBF=1+1"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF@x", "'\xEF\xBB\xBF\xEF\xBB\xBF@x"},
      {"\xC2\xA0=1", "'\xC2\xA0=1"},
      {" =1", "' =1"},
      {"  \t-1", "'  \t-1"},
      {"\xE3\x80\x80+1", "'\xE3\x80\x80+1"},
      {"\xE2\x80\xAF\xEF\xBB\xBF @x", "'\xE2\x80\xAF\xEF\xBB\xBF @x"},
      {"\n=1", "\"'\n=1\""},
      {"＝1+1", "'＝1+1"},
      {"＋1", "'＋1"},
      {"－1", "'－1"},
      {"＠SUM(A1)", "'＠SUM(A1)"},
      {" ＝1", "' ＝1"},
      // After any format, control or separator character, and in any compatibility form.
      {"\u200B=1", "'\u200B=1"},
      {"\u2060+1", "'\u2060+1"},
      {"\u200E-1", "'\u200E-1"},
      {"\u061C@x", "'\u061C@x"},
      {"\u00AD=1", "'\u00AD=1"},
      {"\U000E0041\U000E0042=1", "'\U000E0041\U000E0042=1"},
      {"\x01\x7F=1", "'\x01\x7F=1"},
      {"\u0085\u2029=1", "'\u0085\u2029=1"},
      {"\uFE6Bx", "'\uFE6Bx"},
      {"\uFE63" "1", "'\uFE63" "1"},
      {"\uFE62" "1", "'\uFE62" "1"},
      {"\uFE66" "1", "'\uFE66" "1"},
      {"\u2212" "1", "'\u2212" "1"},
      {"\u207B" "1", "'\u207B" "1"},
      {"\u200B\uFE63" "1", "'\u200B\uFE63" "1"},
      {"=\u0338", "'=\u0338"},
      // Left alone: such characters later in the text, or after other text.
      {"\xEF\xBB\xBFplain", "\xEF\xBB\xBFplain"},
      {"a=1", "a=1"},
      {"x＝1", "x＝1"},
      {"\u200Bplain", "\u200Bplain"},
      {"\u00A8-1", "\u00A8-1"},
      {"\u2460+1", "\u2460+1"},
      {"a\u2212" "1", "a\u2212" "1"},
      {"  ", "\"  \""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string out;
    // The function appends to what is already there, so each case starts with an empty string.
    appendCSVField(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WebOffsetTest, ParseOffset) {
  struct Case {
    const char* in;
    int64_t want;
  };
  // The whole text has to be a number: "5x" and " 5" give 0, not 5. A plus sign is accepted,
  // negative values become 0, and a number beyond 64 bits also gives 0 instead of the largest
  // value.
  static const Case kCases[] = {{"", 0},    {"500", 500},   {"+500", 500}, {"-500", 0},
                                {"abc", 0}, {"5x", 0},      {" 5", 0},     {"99999999999999999999", 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseOffset(c.in), c.want);
  }
}

TEST_F(WebHandlersTest, FileInfo) {
  // The last argument is a note stored with the scan; the page has to repeat it as a warning.
  insertFile("/data/big.txt", "text/plain", 0, 0, true, "", "truncated: first 15562240 bytes scanned");
  // 200 more than the 1,000 texts the page lists for one type, so both the cut and the note about
  // it can be checked.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200)
          INSERT INTO matches (file_path, type, text) SELECT '/data/big.txt', 'email', 'm' || i || '@x.com' FROM n)");
  insertMatch("/data/big.txt", "csz", "Austin TX 78701");

  WebAnswer a = get("/file_info?path=/data/a.txt");
  ASSERT_EQ(a.status, 200) << a.body;
  // The answer is a fragment to be placed into a page that is already open, not a document of its
  // own.
  EXPECT_FALSE(has(a.body, "<html"));
  EXPECT_TRUE(has(a.body, ">a.txt</h2>"));
  EXPECT_TRUE(has(a.body, "hx-get=\"/open_file?id=" + std::to_string(rowOf("/data/a.txt")) + "\""));
  EXPECT_TRUE(has(a.body, "href=\"/files?sha256=0123456789abcdef\" title=\"0123456789abcdef\">01234567</a>"));
  EXPECT_TRUE(has(a.body, "<td>1.25s</td>"));
  EXPECT_TRUE(has(a.body, "Fri, Sep. 20, 2024 at 03:04 PM"));
  EXPECT_TRUE(has(a.body, "href=\"/files?path=/data\">data</a>"));
  // Folders above the file are linked, but the root is not.
  EXPECT_FALSE(has(a.body, "href=\"/files?path=/\""));
  EXPECT_TRUE(has(a.body, "aria-label=\"email (4)\">"));
  // The type opened first isn't the one with the most matches: email has four here. On both pages
  // it is the last by name, ssn after email here and email after csz for big.txt.
  EXPECT_TRUE(has(a.body, "aria-label=\"ssn (1)\" checked>"));
  EXPECT_TRUE(has(a.body, "href=\"/files?text=123-45-6789&amp;type=ssn\""));
  EXPECT_FALSE(has(a.body, "alert-warning"));

  WebAnswer big = get("/file_info?path=/data/big.txt");
  ASSERT_EQ(big.status, 200);
  // Counts the search links, one for each listed text. The label checked further down still gives
  // the full 1,200.
  EXPECT_EQ(countOf(big.body, "&amp;type=email\""), 1000u);
  EXPECT_TRUE(has(big.body, "More than 1000 matches."));
  EXPECT_TRUE(has(big.body, "alert-warning my-2\">truncated: first 15562240 bytes scanned</div>"));
  EXPECT_TRUE(has(big.body, "aria-label=\"csz (1)\">"));
  EXPECT_TRUE(has(big.body, "aria-label=\"email (1200)\" checked>"));

  // By its row, as the lists link it, the same page; a file the database does not hold is 404.
  WebAnswer byId = get("/file_info?id=" + std::to_string(rowOf("/data/a.txt")));
  EXPECT_EQ(byId.status, 200);
  // The two ways of naming a file must not differ in a single byte of the page.
  EXPECT_EQ(byId.body, a.body);
  // An id must be a whole positive number that belongs to a row. The last target is a path that
  // does exist, which shows that a bad id isn't tried as a path.
  for (const char* target : {"/file_info?path=/nowhere", "/file_info", "/file_info?id=999999", "/file_info?id=0",
                             "/file_info?id=-1", "/file_info?id=1x", "/file_info?id=", "/file_info?id=/data/a.txt"}) {
    SCOPED_TRACE(target);
    WebAnswer missing = get(target);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "No such file in the database\n");
    EXPECT_EQ(missing.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Every file's details open from its link, however long its name: the lists link a file by its
// row. Names and texts that are not UTF-8, or hold what would hide their content, are shown
// escaped as the report shows them, while their links still find them.
TEST_F(WebHandlersTest, EveryFileOpensFromItsLinkAndShowsEscaped) {
  // Each combining accent takes two bytes in UTF-8, so the name is over 4,000 bytes long and would
  // be over 12,000 characters when percent-encoded, far too long to link by path.
  std::string marks;
  for (int i = 0; i < 2000; ++i) marks += "\u0301";
  const std::string longName = "/data/archive.zip/e" + marks + ".txt";
  // The bytes 0xFE and 0xFF never occur in valid UTF-8.
  const std::string bad = "/data/bad\xfe\xff.txt";
  insertFile(longName, "text/plain", 3, 0);
  insertMatch(longName, "ssn", "123-45-6789");
  insertFile(bad, "text/plain", 2, 0, true, "", "odd\xffline");
  insertMatch(bad, "email", "m\xfe@x.com");
  insertFile("/data/unscanned\xff.txt", "", 0, 0, false);

  // Uses the conversion as a test: text that comes back unchanged was valid already.
  auto validUtf8 = [](const std::string& s) { return strutil::ValidUtf8(s) == s; };
  for (const char* list : {"/files", "/files?type=ssn", "/files?type=email", "/files/unscanned"}) {
    SCOPED_TRACE(list);
    WebAnswer page = get(list);
    ASSERT_EQ(page.status, 200);
    EXPECT_TRUE(validUtf8(page.body));
    // Each row's link, followed, opens that file's details.
    size_t links = 0;
    for (size_t at = page.body.find("href=\"/file_info?"); at != std::string::npos;
         at = page.body.find("href=\"/file_info?", at + 1)) {
      // Skips the six characters of `href="`, so the link starts at its slash and can be requested
      // as it stands.
      const size_t start = at + 6;
      const std::string link = page.body.substr(start, page.body.find('"', start) - start);
      // Holds for an id, but not for the long path, so a list that went back to linking by path
      // would fail here.
      EXPECT_LT(link.size(), 40u) << link;
      WebAnswer info = get(link);
      EXPECT_EQ(info.status, 200) << link << ": " << info.body;
      EXPECT_TRUE(validUtf8(info.body)) << link;
      ++links;
    }
    // Without this, a page with no links at all would pass, because the checks in the loop would
    // never run.
    EXPECT_GT(links, 0u);
  }
  // A match whose file has no row is linked by its path, as a query value.
  insertMatch("/data/orphan&x=1.txt", "ssn", "123-45-6789");
  // The match is added only after the loop above. Its link is 44 characters long and would break
  // the limit of 40 there.
  EXPECT_TRUE(has(get("/files?type=ssn").body, "href=\"/file_info?path=%2Fdata%2Forphan%26x%3D1.txt\""));
  WebAnswer all = get("/files");
  EXPECT_TRUE(has(all.body, "bad\\xfe\\xff.txt")) << all.body;
  EXPECT_TRUE(has(all.body, "m\\xfe@x.com"));
  EXPECT_TRUE(has(get("/files/unscanned").body, ">/data/unscanned\\xff.txt<"));

  WebAnswer info = get("/file_info?id=" + std::to_string(rowOf(bad)));
  ASSERT_EQ(info.status, 200);
  EXPECT_TRUE(has(info.body, ">bad\\xfe\\xff.txt</h2>")) << info.body;
  EXPECT_TRUE(has(info.body, ">odd\\xffline</div>"));
  // The match's link searches for its own bytes.
  EXPECT_TRUE(has(info.body, "href=\"/files?text=m%FE%40x.com&amp;type=email\">m\\xfe@x.com</a>")) << info.body;
  // Follows the link just checked: "%FE" decodes to the raw byte that is stored, while the
  // displayed "\xfe" is four plain characters and wouldn't match it.
  WebAnswer search = get("/files?text=m%FE%40x.com&type=email");
  EXPECT_TRUE(has(search.body, "bad\\xfe\\xff.txt"));
  // Past the eighth mark of a run, each is escaped, as in the report.
  WebAnswer longInfo = get("/file_info?id=" + std::to_string(rowOf(longName)));
  ASSERT_EQ(longInfo.status, 200);
  // The 16 bytes are the first eight accents of two bytes each, still shown as they are.
  EXPECT_TRUE(has(longInfo.body, "e" + marks.substr(0, 16) + "\\u0301\\u0301"));
  // Each of its links is short enough to be followed; the member's own part, too long for
  // one, is shown as text.
  for (size_t at = longInfo.body.find("href=\""); at != std::string::npos; at = longInfo.body.find("href=\"", at + 1)) {
    const size_t end = longInfo.body.find('"', at + 6);
    EXPECT_LT(end - at, 4200u) << longInfo.body.substr(at, 80);
  }
  EXPECT_TRUE(has(longInfo.body, "<li><a class=\"link\" href=\"/files?path=/data/archive.zip\">archive.zip</a></li>"))
      << longInfo.body;
  EXPECT_TRUE(has(longInfo.body, "<li>e" + marks.substr(0, 16)));

  WebAnswer csv = get("/files/csv");
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_TRUE(validUtf8(csv.body));
  EXPECT_TRUE(has(csv.body, "/data/bad\\xfe\\xff.txt,email (1),m\\xfe@x.com\n")) << csv.body;
}

// The file page holds the count of every type but only the texts it shows, however many
// matches the file has.
TEST_F(WebHandlersTest, FileMatchesAreReadBoundedWithTheirCounts) {
  insertFile("/data/many.txt", "text/plain", 0, 0);
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
          INSERT INTO matches (file_path, type, text) SELECT '/data/many.txt', 'email', 'm' || i || '@x.com' FROM n)");
  for (const char* z : {"Austin TX 78701", "Boston MA 02101", "Albany NY 12201"}) insertMatch("/data/many.txt", "csz", z);
  insertMatch("/data/many.txt", "address", "1 Main St");
  // A second file with a match of the same type. If its row were counted in, the email count would
  // be 1,501.
  insertFile("/data/other.txt", "text/plain", 0, 1);
  insertMatch("/data/other.txt", "email", "not@this.file");

  auto c = db().Acquire();
  ASSERT_TRUE(c);
  struct Case {
    size_t max;
    size_t emailTexts, cszTexts;
  };
  // The limit applies to each type on its own: with 1,000, the emails use it up and the three csz
  // texts still appear. With 0 there are no texts at all, yet the types and their counts remain.
  static const Case kCases[] = {{1000, 1000, 3}, {1001, 1001, 3}, {2, 2, 2}, {0, 0, 0}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.max);
    auto got = fileMatchesByType(**c, "/data/many.txt", k.max);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 3u);
    // The types come sorted by name, although they were stored as email, csz, address.
    const TypeMatches &address = (*got)[0], &csz = (*got)[1], &email = (*got)[2];
    EXPECT_EQ(address.Type, "address");
    EXPECT_EQ(address.Count, 1);
    EXPECT_EQ(csz.Type, "csz");
    EXPECT_EQ(csz.Count, 3);
    EXPECT_EQ(email.Type, "email");
    EXPECT_EQ(email.Count, 1500);
    ASSERT_EQ(email.Texts.size(), k.emailTexts);
    ASSERT_EQ(csz.Texts.size(), k.cszTexts);
    // The texts come in the order they were stored.
    for (size_t i = 0; i < email.Texts.size(); ++i) EXPECT_EQ(email.Texts[i], "m" + std::to_string(i + 1) + "@x.com");
    // With a limit of 0 the list is empty and must not be indexed. Albany would come first if the
    // texts were sorted, so Austin and Boston show that they keep their stored order.
    if (k.cszTexts >= 2) {
      EXPECT_EQ(csz.Texts[0], "Austin TX 78701");
      EXPECT_EQ(csz.Texts[1], "Boston MA 02101");
    }
  }
  // A path without matches is a success with an empty list, not an error.
  auto none = fileMatchesByType(**c, "/data/nowhere", 1000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The page says "More than 1000 matches." only past 1000.
TEST_F(WebHandlersTest, FileInfoSaysMoreOnlyPastTheShownTexts) {
  struct Case {
    int matches;
    size_t shown;
    bool more;
  };
  // One below the limit, exactly at it and one above. At 1,000 the list is complete, so the page
  // must not claim that there is more.
  static const Case kCases[] = {{999, 999, false}, {1000, 1000, false}, {1001, 1000, true}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.matches);
    const std::string path = "/data/n" + std::to_string(k.matches) + ".txt";
    insertFile(path, "text/plain", 0, 0);
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(k.matches) +
         ") INSERT INTO matches (file_path, type, text) SELECT '" + path + "', 'ssn', 't' || i FROM n");
    WebAnswer a = get("/file_info?path=" + path);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(countOf(a.body, "&amp;type=ssn\""), k.shown);
    EXPECT_EQ(has(a.body, "More than 1000 matches."), k.more);
    EXPECT_TRUE(has(a.body, "aria-label=\"ssn (" + std::to_string(k.matches) + ")\""));
  }
}

// Pages and the CSV hold findings, so none may be kept by the browser; static files may.
TEST_F(WebHandlersTest, PagesAndTheCSVAreNotStored) {
  static const char* const kStored[] = {"/", "/files", "/files?type=email", "/files/unscanned", "/files/csv",
                                         "/file_info?path=/data/a.txt", "/open_file?path=/data/a.txt"};
  for (const char* target : kStored) {
    SCOPED_TRACE(target);
    WebAnswer a = get(target);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
  }
  // The contrast: a static file is sent without the header, so the rule isn't applied to the whole
  // server.
  WebAnswer css = get("/static/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.header("Cache-Control"), "");
}

TEST_F(WebHandlersTest, RescanShowsFreshFindingsAndStoresNothing) {
  fs::path file = WebEnvironment::dir_ / "note.txt";
  {
    // The stream is a temporary, destroyed at the end of the statement. That flushes and closes
    // the file before it is scanned.
    std::ofstream(file) << "write to jane.doe@example.com today\n";
  }
  // The row claims zero emails and has no matches, so an address on the page can only come from
  // reading the file again.
  insertFile(file.string(), "text/plain", 0, 0);
  WebAnswer a = get("/scan_file?path=" + file.string());
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_TRUE(has(a.body, "<h3 class=\"text-lg font-bold mt-4\">email</h3>")) << a.body;
  EXPECT_TRUE(has(a.body, "<li>jane.doe@example.com</li>"));
  auto c = db().Acquire();
  auto n = (*c)->QueryInt("SELECT count(*) FROM matches WHERE file_path = ?", {file.string()});
  ASSERT_TRUE(n);
  // The matches table is still empty for this file, so the finding was shown but not saved.
  EXPECT_EQ(**n, 0);

  // Two ways to be gone: a path the database doesn't know, and one with a row but no file on disk.
  // Both answer 200 with a message in place of the findings.
  for (const std::string& target : {std::string("/scan_file?path=/nowhere"),
                                    "/scan_file?path=" + (WebEnvironment::dir_ / "gone.txt").string()}) {
    SCOPED_TRACE(target);
    if (target.find("gone") != std::string::npos) insertFile((WebEnvironment::dir_ / "gone.txt").string(), "", 0, 0);
    WebAnswer gone = get(target);
    EXPECT_EQ(gone.status, 200);
    EXPECT_TRUE(has(gone.body, "File is no longer accessible"));
  }
}

// A rescan's page lists at most 1000 texts of a type and says how many more were found.
TEST_F(WebHandlersTest, RescanPageIsBoundedAndCountsTheRest) {
  struct Case {
    int addresses;
    size_t shown;
    const char* more;  // the line after the list, or "" for none
  };
  // The limit is 1,000 texts; the rest is the total minus that, 2,500 - 1,000 = 1,500, and both
  // numbers are written with a thousands separator.
  static const Case kCases[] = {
      {1000, 1000, ""},
      {1001, 1000, "… and 1 more (1,001 in all)."},
      {2500, 1000, "… and 1,500 more (2,500 in all)."},
  };
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.addresses);
    fs::path file = WebEnvironment::dir_ / ("many" + std::to_string(k.addresses) + ".txt");
    {
      // The block ends the stream's life, so the addresses are on disk before the request reads
      // them. Each address is different, so the total equals the number of lines.
      std::ofstream out(file);
      for (int i = 0; i < k.addresses; ++i) out << "user" << i << "@example.com\n";
    }
    insertFile(file.string(), "text/plain", 0, 0);
    WebAnswer a = get("/scan_file?path=" + file.string());
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(countOf(a.body, "<li>user"), k.shown);
    // An empty string begins with its terminating zero, so `*k.more` is false exactly when no line
    // is expected.
    EXPECT_EQ(countOf(a.body, " more ("), *k.more ? 1u : 0u);
    if (*k.more) {
      EXPECT_TRUE(has(a.body, k.more)) << a.body.substr(a.body.size() - 200);
    }
  }
}

TEST_F(WebHandlersTest, OpenFileAnswersEmpty) {
  // The file's details call this address through hx-get; the answer is a bare 200 with nothing to
  // insert.
  WebAnswer a = get("/open_file?path=/data/a.txt");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

TEST_F(WebHandlersTest, DatabaseErrorsAnswer500WithTheirText) {
  // Renaming the table makes the pages' queries fail with a real SQLite error, whose text must
  // reach the answer.
  exec("ALTER TABLE matches RENAME TO matches_gone");
  for (const char* target : {"/", "/files", "/files?type=email", "/files/csv", "/file_info?path=/data/a.txt"}) {
    SCOPED_TRACE(target);
    WebAnswer a = get(target);
    // EXPECT, not ASSERT: a failure must not leave the test before the table has its name back.
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(has(a.body, "no such table")) << a.body;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8");
  }
  // The database outlives this test. Without the old name, the DELETE in the next SetUp would
  // fail, and so would the tests after it.
  exec("ALTER TABLE matches_gone RENAME TO matches");
}

}  // namespace
}  // namespace cmd
