#include "cmd/scan_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "../pdfiumw/pdf_builder.h"
#include "cmd/detectors_setup.h"
#include "cmd/scan_pipeline.h"
#include "fileutil/regular_file.h"
#include "hashutil/hash.h"
#include "textextract/textextract.h"
#include "ziputil/zip_members.h"
#include "../test_dir.h"
#include "../read_file.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using doriziveze::common::Result;

bool hasMatch(const File& f, const std::string& type, const std::string& text) {
  if (!f.Matches) return false;
  auto it = f.Matches->find(type);
  if (it == f.Matches->end()) return false;
  for (const auto& t : it->second) {
    if (t == text) return true;
  }
  return false;
}

// The built-in detectors and the rule files of the folder the tests run in: a viewer's set, and
// a scan's (with the known forms).
const Detectors& rescanDetectors() {
  static const auto d = Detectors::Load(Detectors::Use::rescan);
  return *d;
}
const Detectors& scanDetectors() {
  static const auto d = Detectors::Load(Detectors::Use::scan);
  return *d;
}

class ScanFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshTestDir("scanfile_");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::string run(const std::string& cmd) {
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return "";
  }
  std::string gzipOf(const std::string& name, const std::string& bytes) {
    std::string in = put(name + ".in", bytes);
    run("/bin/gzip -n -c " + in + " > " + (dir_ / name).string());
    fs::remove(in);
    return (dir_ / name).string();
  }
  File scan(const std::string& path, Result<void>* st = nullptr) {
    File f;
    f.Path = path;
    return scanFile(f, scanOptions{.detectors = *detectors_}, st);
  }
  fs::path dir_;
  const Detectors* detectors_ = &rescanDetectors();
};

TEST_F(ScanFileTest, OutcomesByKindOfFile) {
  const std::string ssnText = "reference 078-05-1120 only\n";
  std::string tarDir = (dir_ / "t").string();
  fs::create_directories(tarDir);
  put("t/inner.txt", ssnText);
  run("/bin/tar -czf " + (dir_ / "a.tar.gz").string() + " -C " + tarDir + " inner.txt");
  std::string gz = gzipOf("plain.gz", ssnText);
  std::string garbage = gzipOf("garbage.gz", ssnText);
  std::ofstream(garbage, std::ios::binary | std::ios::app) << "0123456789 trailing";
  put("locked.in.pdf", testpdf::Build({{"locked 078-05-1120"}}));
  run("/usr/bin/qpdf --encrypt user owner 256 -- " + (dir_ / "locked.in.pdf").string() + " " +
      (dir_ / "locked.pdf").string());

  struct Case {
    const char* name;
    std::string path;
    std::string mime;
    bool skip;
    bool sha;
    std::string results;  // prefix of the results column
    bool ssn;             // the SSN is among the matches
    bool statusOk;
  };
  const Case kCases[] = {
      {"text without terms holding an SSN", put("a.txt", ssnText), "text/plain", false, true, "", true, true},
      {"deny-listed font", put("f.ttf", ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")),
       "font/ttf", true, false, "", false, true},
      {"empty file", put("empty", ""), "", false, true, "", false, true},
      {"plain gzip", gz, "application/gzip", false, true, "", true, true},
      {"gzip of a tar archive", (dir_ / "a.tar.gz").string(), "application/gzip", true, false, "", false, true},
      {"gzip with trailing garbage", garbage, "application/octet-stream", true, false, "gzip: invalid header", false, false},
      {"vanished file", (dir_ / "gone.txt").string(), "application/octet-stream", false, false, "read: open ", false, false},
      {"pdf with a filled field", put("form.pdf", testpdf::Build({{"form", false, "078-05-1120"}})),
       "application/pdf", false, true, "", true, true},
      {"pdf with a user password", (dir_ / "locked.pdf").string(), "application/pdf", false, true, "pdf: encrypted", false, true},
      {"damaged pdf", put("bad.pdf", "%PDF-1.4\nnothing else here at all\n"), "application/pdf", false, true,
       "extract: cannot open PDF", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<void> st;
    File f = scan(c.path, &st);
    if (!c.mime.empty()) {
      EXPECT_EQ(f.MimeType, c.mime);
    }
    EXPECT_EQ(f.Skip, c.skip);
    EXPECT_EQ(!f.SHA256.empty(), c.sha);
    EXPECT_EQ(f.Results.rfind(c.results, 0), 0u) << f.Results;
    if (c.results.empty()) {
      EXPECT_EQ(f.Results, "");
    }
    EXPECT_EQ(hasMatch(f, "ssn", "078-05-1120"), c.ssn);
    EXPECT_EQ(st.ok(), c.statusOk);
    EXPECT_EQ(f.TextExtracted, c.mime == "application/pdf");
  }
  EXPECT_EQ(scan(gz).SHA256, hashutil::SHAContents(ssnText));  // of the content scanned
  EXPECT_EQ(scan((dir_ / "empty").string()).SHA256, hashutil::SHAContents(""));
}

// Nothing past the limit is read, not even for the checksum: it covers the bytes scanned.
TEST_F(ScanFileTest, LongFileIsScannedAndHashedOverItsPrefix) {
  std::string big = "ssn 078-05-1120\n" + std::string(15562240, 'x') + "tail 219-09-9999\n";
  std::string p = put("big.txt", big);
  File f = scan(p);
  EXPECT_EQ(f.Results, "truncated: first 15562240 bytes scanned");
  EXPECT_EQ(f.SHA256, hashutil::SHAContents(std::string_view(big).substr(0, 15562240)));
  EXPECT_TRUE(hasMatch(f, "ssn", "078-05-1120"));
  EXPECT_FALSE(hasMatch(f, "ssn", "219-09-9999"));
}

// A row recorded as a regular file whose path holds something else by its turn: the scan
// neither blocks on it nor reads it without end, and finishes the row with the problem. A link
// is followed only where the user named the path.
TEST_F(ScanFileTest, FileSwappedAfterListingIsRefusedWithoutBlocking) {
  const std::string target = put("target.txt", "reference 078-05-1120 only\n");
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto link = [&](const std::string& name, const std::string& to) {
    fs::create_symlink(to, dir_ / name);
    return (dir_ / name).string();
  };
  fs::create_directories(dir_ / "folder");
  struct Case {
    const char* name;
    std::string path;
    bool followLink;
    std::string kind;  // what the path is found to be; empty: read
  };
  const Case kCases[] = {
      {"a FIFO", fifo, false, "a FIFO"},
      {"a link to /dev/zero", link("zero", "/dev/zero"), false, "a symbolic link"},
      {"a link to /dev/urandom", link("urandom", "/dev/urandom"), false, "a symbolic link"},
      {"a folder", (dir_ / "folder").string(), false, "a folder"},
      {"a link to a regular file", link("text", target), false, "a symbolic link"},
      {"named: a link to a regular file", (dir_ / "text").string(), true, ""},
      {"named: a link to /dev/zero", (dir_ / "zero").string(), true, "a character device"},
      {"named: a link to a FIFO", link("to-fifo", fifo), true, "a FIFO"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    File f;
    f.Path = c.path;
    Result<void> st;
    File got = scanFile(f, scanOptions{.detectors = rescanDetectors(), .returnMatches = true, .followLink = c.followLink}, &st);
    if (c.kind.empty()) {
      EXPECT_EQ(got.Results, "");
      EXPECT_TRUE(hasMatch(got, "ssn", "078-05-1120"));
      continue;
    }
    EXPECT_EQ(got.Results, "read: not a regular file: " + c.path + " (" + c.kind + ")");
    EXPECT_EQ(got.MimeType, "application/octet-stream");
    EXPECT_EQ(got.SHA256, "");
    EXPECT_FALSE(got.Skip);
    EXPECT_FALSE(hasMatch(got, "ssn", "078-05-1120"));
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(doriziveze::common::Is(st.error(), fileutil::kErrNotRegularFile));
  }
}

// A recorded path whose folder on the way was swapped for a link, to a folder the user can read
// and the one who swapped it cannot, is read neither by the scan nor by a viewer's rescan (the
// same options): a file and an archive's member alike, refused as what the path now is.
TEST_F(ScanFileTest, RecordedPathThroughALinkIsNotRead) {
  fs::create_directories(dir_ / "share" / "sub");
  fs::create_directories(dir_ / "private");
  const std::string secret = "card 5555555555554444\n";
  put("share/sub/taxes.txt", "nothing here\n");
  put("private/taxes.txt", secret);
  auto zipOf = [&](const fs::path& at) {
    int err = 0;
    zip_t* z = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    ASSERT_GE(zip_file_add(z, "m.txt", zip_source_buffer(z, secret.data(), secret.size(), 0), 0), 0);
    ASSERT_EQ(zip_close(z), 0);
  };
  zipOf(dir_ / "private" / "a.zip");
  const fs::path sub = dir_ / "share" / "sub";
  fs::rename(sub, dir_ / "share" / "sub.old");
  fs::create_directory_symlink(dir_ / "private", sub);
  const std::string file = (sub / "taxes.txt").string();
  const std::string zip = (sub / "a.zip").string();
  struct Case {
    const char* name;
    File row;
    scanOptions options;
    std::string says;
  };
  File plain;
  plain.Path = file;
  File member;
  member.Path = zip + "::m.txt";
  member.ParentPath = zip;
  const Case kCases[] = {
      {"scan of a file", plain, scanOptions{.detectors = rescanDetectors(), .returnMatches = true, .followLink = false},
       "read: not a regular file: " + file + " (the path runs through a symbolic link)"},
      {"viewer's rescan of a file", plain, scanOptions{.detectors = rescanDetectors()},
       "read: not a regular file: " + file + " (the path runs through a symbolic link)"},
      {"viewer's rescan of an archive's member", member, scanOptions{.detectors = rescanDetectors()}, "Too many levels of symbolic links"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<void> st;
    File got = scanFile(c.row, c.options, &st);
    EXPECT_NE(got.Results.find(c.says), std::string::npos) << got.Results;
    EXPECT_FALSE(hasMatch(got, "credit_card", "5555555555554444"));
    EXPECT_EQ(got.SHA256, "");
  }
  // Through no link, the same files are read.
  File direct;
  direct.Path = (dir_ / "private" / "taxes.txt").string();
  EXPECT_TRUE(hasMatch(scanFile(direct, scanOptions{.detectors = rescanDetectors()}), "credit_card", "5555555555554444"));
}

// Each warning names the file it is about, an archive member by archive and member name.
TEST_F(ScanFileTest, WarningsNameTheirFile) {
  std::string cut = gzipOf("cut.gz", std::string(5000, 'a'));
  fs::resize_file(cut, fs::file_size(cut) - 4);
  std::string zipPath = (dir_ / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, "a.txt", zip_source_buffer(z, "a", 1, 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
    std::string parent;
    std::string want;  // in the log
  };
  const Case kCases[] = {
      {"damaged gzip", cut, "", "WARN: couldn't read gzip file \"" + cut + "\": unexpected EOF"},
      {"gzip without data", gzipOf("empty.gz", ""), "",
       "WARN: couldn't read gzip file \"" + (dir_ / "empty.gz").string() + "\": EOF"},
      {"damaged pdf", put("bad.pdf", "%PDF-1.4\nnothing else here at all\n"), "",
       "WARN: \"" + (dir_ / "bad.pdf").string() + "\": extract: cannot open PDF"},
      {"missing member", zipPath + "::nope.txt", zipPath,
       "WARN: couldn't read \"" + zipPath + "::nope.txt\": zip: no member named nope.txt"},
      {"not a regular file", fifo, "", "not a regular file: " + fifo + " (a FIFO)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    File f;
    f.Path = c.path;
    f.ParentPath = c.parent;
    ::testing::internal::CaptureStderr();
    File got = scanFile(f, scanOptions{.detectors = rescanDetectors()});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(got.Results, "");
    EXPECT_NE(log.find(c.want), std::string::npos) << log;
  }

  // A mailbox item is named by its mailbox and its own name.
  File item;
  item.ParentPath = "/mail/box.mbox";
  item.Path = "Quarterly numbers::report.pdf";
  item.MimeType = "application/pdf";
  ::testing::internal::CaptureStderr();
  (void)scanBytes("%PDF-1.4\nnothing else here at all\n", item, scanOptions{.detectors = rescanDetectors()});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARN: \"/mail/box.mbox::Quarterly numbers::report.pdf\": extract: cannot open PDF"),
            std::string::npos)
      << log;
}

TEST_F(ScanFileTest, FilesAroundTheReadSizesAreReadWhole) {
  // The first read is sized by the file, the later ones by the megabyte: every byte up to the
  // limit is scanned, whatever the size, and nothing is called truncated.
  const std::string tail = " 078-05-1120 \n";
  for (size_t size : {size_t{15}, (size_t{1} << 20) - 1, size_t{1} << 20, (size_t{1} << 20) + 1,
                      (size_t{3} << 20) + 5}) {
    SCOPED_TRACE(size);
    const std::string text = std::string(size - tail.size(), 'x') + tail;
    File f = scan(put("sized.txt", text));
    EXPECT_EQ(f.Results, "");
    EXPECT_EQ(f.SHA256, hashutil::SHAContents(text));
    EXPECT_TRUE(hasMatch(f, "ssn", "078-05-1120"));
  }
}

TEST_F(ScanFileTest, ArchiveMembers) {
  std::string zipPath = (dir_ / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  const std::string body = "member 078-05-1120\n";
  ASSERT_GE(zip_file_add(z, "dir/a::b.txt", zip_source_buffer(z, body.data(), body.size(), 0), 0), 0);
  // CP437 name bytes, as older Windows tools store them: listed (and so recorded) decoded.
  ASSERT_GE(zip_file_add(z, "r\x82sum\x82.txt", zip_source_buffer(z, body.data(), body.size(), 0),
                         ZIP_FL_ENC_RAW),
            0);
  ASSERT_EQ(zip_close(z), 0);

  for (const char* name : {"dir/a::b.txt", "r\xc3\xa9sum\xc3\xa9.txt"}) {
    SCOPED_TRACE(name);
    File m;
    m.Path = zipPath + "::" + name;
    m.ParentPath = zipPath;
    File got = scanFile(m, scanOptions{.detectors = rescanDetectors()});
    EXPECT_EQ(got.Results, "");
    EXPECT_EQ(got.MimeType, "text/plain");
    EXPECT_TRUE(hasMatch(got, "ssn", "078-05-1120"));
    EXPECT_EQ(got.SHA256, "");
    EXPECT_FALSE(got.TextExtracted);
  }
  File m;
  m.Path = zipPath + "::dir/a::b.txt";
  m.ParentPath = zipPath;

  File noSep = m;
  noSep.Path = "no separator here";
  noSep.ParentPath = zipPath;
  File same = scanFile(noSep, scanOptions{.detectors = rescanDetectors()});
  EXPECT_EQ(same.MimeType, "");
  EXPECT_EQ(same.Results, "");

  File missing = m;
  missing.Path = zipPath + "::nope.txt";
  EXPECT_EQ(scanFile(missing, scanOptions{.detectors = rescanDetectors()}).Results.rfind("read: ", 0), 0u);

  File notZip = m;
  notZip.ParentPath = (dir_ / "a.tar").string();
  EXPECT_EQ(scanFile(notZip, scanOptions{.detectors = rescanDetectors()}).MimeType, "");
}

// A viewer reads a container's member again on each view (the web viewer's rescan, the
// terminal viewer's detail view): each reading has the container's time whole, so every view
// gives the same findings however many came before, where a time kept across readings would
// run out after a few. The container's time is made small (a tenth of it is one reading).
TEST_F(ScanFileTest, EveryViewOfAContainersMemberFindsTheSame) {
  std::vector<testpdf::PageSpec> pages(150, testpdf::PageSpec{"Line of a long statement\nand one more line"});
  pages[0] = testpdf::PageSpec{"Employee SSN 078-05-1120"};
  const std::string pdf = testpdf::Build(pages);
  const std::string zipPath = (dir_ / "views.zip").string();
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, "scan.pdf", zip_source_buffer(z, pdf.data(), pdf.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);

  // What one reading of the member spends, in the readers' CPU time: the least of a few, by a
  // reader that has read before.
  auto spent = std::chrono::milliseconds::max();
  for (int i = 0; i < 3; ++i) {
    textextract::WorkBudget roomy(std::chrono::milliseconds(600000));
    ASSERT_TRUE(textextract::Extract(textextract::kMimePDF, pdf, &roomy).ok());
    spent = std::min(spent, std::max(std::chrono::milliseconds(1), roomy.Total() - roomy.Left()));
  }
  textextract::ReaderOptions small;
  small.documentTime = std::max(std::chrono::milliseconds(100), spent * 10);
  textextract::ReaderPool readers(small);
  const auto total = textextract::ContainerTime(small.documentTime, fs::file_size(zipPath));
  // Enough views to spend the container's time three times over, were it kept.
  const int views = static_cast<int>(std::min<int64_t>(200, 3 * total.count() / spent.count() + 2));

  File m;
  m.Path = zipPath + "::scan.pdf";
  m.ParentPath = zipPath;
  for (int i = 0; i < views; ++i) {
    SCOPED_TRACE(i);
    File got = scanFile(m, scanOptions{.detectors = rescanDetectors(), .returnMatches = true, .readers = &readers});
    EXPECT_EQ(got.Results, "");
    EXPECT_TRUE(hasMatch(got, "ssn", "078-05-1120"));
    if (::testing::Test::HasFailure()) break;
  }
}

TEST_F(ScanFileTest, BlankTaxFormsNameExactlyTheirOwnPages) {
  detectors_ = &scanDetectors();
  struct Case {
    const char* stem;
    int pages;
  };
  static const Case kCases[] = {{"f1040", 2}, {"f1040s1", 2}, {"f1040s2", 2},
                                {"f1040s3", 2}, {"fw4", 4},    {"fw9", 6}};
  const std::string forms = std::string(VELMORANDI_SHARED_DIR) + "/data/irs-forms/";
  if (!fs::exists(forms)) GTEST_SKIP() << "shared tax forms absent";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stem);
    File f = scan(forms + c.stem + ".pdf");
    std::vector<std::string> want;
    for (int i = 0; i < c.pages; ++i) {
      want.push_back(std::string("documents/irs/") + c.stem + ".pdf-" + std::to_string(i) + ".txt");
    }
    ASSERT_TRUE(f.Matches && f.Matches->count("documents"));
    auto got = f.Matches->at("documents");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
  }
}

// Windows "Unicode" exports: UTF-16 with a byte-order mark, ASCII text in 16-bit units.
std::string utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
  for (char c : ascii) {
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST_F(ScanFileTest, Utf16TextIsScannedAsUtf8) {
  const std::string text = "Employee record\r\nSSN: 078051120\r\nContact: jane.doe@example.com\r\n";
  std::string zipPath = (dir_ / "u.zip").string();
  const std::string member = utf16(text, false);
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  ASSERT_GE(zip_file_add(z, "u.txt", zip_source_buffer(z, member.data(), member.size(), 0), 0), 0);
  ASSERT_EQ(zip_close(z), 0);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case kCases[] = {{"little-endian", utf16(text, false)}, {"big-endian", utf16(text, true)}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    File f = scan(put("u.txt", c.bytes));
    EXPECT_EQ(f.MimeType, "text/plain");
    EXPECT_FALSE(f.Skip);
    EXPECT_EQ(f.SHA256, hashutil::SHAContents(c.bytes));
    EXPECT_TRUE(hasMatch(f, "ssn", "078051120"));
    EXPECT_TRUE(hasMatch(f, "email", "jane.doe@example.com"));
    EXPECT_EQ(f.PotentialTaxIDsOrSSNs, 1);
  }

  File m;
  m.Path = zipPath + "::u.txt";
  m.ParentPath = zipPath;
  File got = scanFile(m, scanOptions{.detectors = rescanDetectors()});
  EXPECT_TRUE(hasMatch(got, "ssn", "078051120"));
  EXPECT_TRUE(hasMatch(got, "email", "jane.doe@example.com"));

  // FF FE and two ordinary bytes also look like an MPEG audio frame header.
  File tiny = scan(put("tiny.txt", "\xff\xfe" "AB"));
  EXPECT_EQ(tiny.MimeType, "text/plain");
  EXPECT_FALSE(tiny.Skip);
  EXPECT_EQ(tiny.SHA256, hashutil::SHAContents("\xff\xfe" "AB"));
}

TEST_F(ScanFileTest, ScanBytesTakesTheTypeFromTheRecord) {
  File f;
  File r = scanBytes("mail body with 078-05-1120", f, scanOptions{.detectors = rescanDetectors()});
  EXPECT_TRUE(hasMatch(r, "ssn", "078-05-1120"));
  EXPECT_EQ(r.SHA256, "");
}

// Out of descriptors, a file is not failed: it is left unread with no problem stored, and read
// once descriptors are free again.
TEST_F(ScanFileTest, FileThatCannotBeOpenedNowIsLeftUnread) {
  const std::string path = put("notes.txt", "Employee SSN 078-05-1120\n");
  File f;
  f.Path = path;
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  File r = scanFile(f, scanOptions{.detectors = rescanDetectors()});
  for (int fd : held) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_TRUE(r.Unread());
  EXPECT_EQ(r.Read.why, "open " + path + ": Too many open files");
  EXPECT_EQ(r.Results, "");
  EXPECT_FALSE(hasMatch(r, "ssn", "078-05-1120"));

  File again = scanFile(f, scanOptions{.detectors = rescanDetectors()});
  EXPECT_FALSE(again.Unread()) << again.Read.why;
  EXPECT_TRUE(hasMatch(again, "ssn", "078-05-1120"));
}

TEST(ConcurrentScan, WritesInBatchesAndLosesNothing) {
  std::vector<File> files(600);
  for (size_t i = 0; i < files.size(); ++i) files[i].Path = std::to_string(i);
  struct Case {
    const char* name;
    std::chrono::milliseconds tick;
    int workers;
    size_t gateEvery;  // a record at each multiple waits until every record before it is written
  };
  static const Case kCases[] = {
      {"no tick during the batch", std::chrono::hours(1), 4, 0},
      // The worker waits at each gate until the records before it are written: fewer than a
      // full write's worth are pending, so only a tick can write them.
      {"ticks write what is pending", std::chrono::milliseconds(1), 1, 100},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::condition_variable wrote;
    std::vector<size_t> writes;
    std::multiset<std::string> seen;
    int gatesPassed = 0;
    pipelineConfig cfg;
    cfg.workers = c.workers;
    cfg.tick = c.tick;
    cfg.work = [&](File f) {
      const size_t i = std::stoul(f.Path);
      if (c.gateEvery > 0 && i > 0 && i % c.gateEvery == 0) {
        std::unique_lock<std::mutex> lk(mu);
        // Bounded only so that a pipeline that never ticks fails instead of hanging.
        if (wrote.wait_for(lk, std::chrono::minutes(2), [&] { return seen.size() >= i; })) ++gatesPassed;
      }
      f.ScanStartedAt = 1;
      return f;
    };
    cfg.write = [&](const std::vector<File>& batch) {
      std::lock_guard<std::mutex> lk(mu);
      writes.push_back(batch.size());
      for (const auto& f : batch) seen.insert(f.Path);
      wrote.notify_all();
    };
    concurrentScan(files, cfg);
    EXPECT_EQ(seen.size(), 600u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 600u);
    for (size_t w : writes) EXPECT_LE(w, kWriteBatch);
    if (c.gateEvery == 0) {
      EXPECT_EQ(writes, (std::vector<size_t>{250, 250, 100}));
    } else {
      EXPECT_EQ(gatesPassed, 5);
      EXPECT_GE(writes.size(), 6u);
    }
  }
}

// A file that needs no reader never waits behind files held up in theirs: here every PDF's
// reading holds its worker until the texts are done, which only works out when the texts are
// handed out first, inside and outside an archive.
TEST(ConcurrentScan, FilesThatNeedNoReaderAreNotHeldBehindOne) {
  std::vector<File> files;
  for (const char* name : {"a.pdf", "b.jpg", "c.txt", "d.csv", "z.zip::e.pdf", "z.zip::f.txt"}) {
    File f;
    f.Path = name;
    f.Extension = fileutil::LowerExt(name);
    if (f.Path.rfind("z.zip", 0) == 0) f.ParentPath = "z.zip";
    files.push_back(f);
  }
  std::mutex mu;
  std::condition_variable cv;
  int texts = 0, heldUpInVain = 0;
  pipelineConfig cfg;
  cfg.workers = 2;
  cfg.work = [&](File f) {
    std::unique_lock<std::mutex> lk(mu);
    if (f.Extension == ".pdf" || f.Extension == ".jpg") {
      // Bounded only so that an order that holds the texts back fails instead of hanging.
      if (!cv.wait_for(lk, std::chrono::minutes(2), [&] { return texts >= 3; })) ++heldUpInVain;
    } else {
      ++texts;
      cv.notify_all();
    }
    f.ScanStartedAt = 1;
    return f;
  };
  size_t written = 0;
  cfg.write = [&](const std::vector<File>& batch) { written += batch.size(); };
  concurrentScan(files, cfg);
  EXPECT_EQ(written, files.size());
  EXPECT_EQ(heldUpInVain, 0);
}

// However few threads the system gives (a process limit), the batch is scanned whole: with
// fewer workers, or in the calling thread; a record not read for want of a resource is set
// aside, never written.
TEST(ConcurrentScan, ThreadsThatCannotBeMadeAreDoneWithout) {
  std::vector<File> files(600);
  for (size_t i = 0; i < files.size(); ++i) files[i].Path = "f" + std::to_string(i);
  struct Case {
    const char* name;
    int threads;  // that the system gives; -1: all asked for
  };
  static const Case kCases[] = {
      {"no thread at all", 0}, {"the freer alone", 1}, {"the freer and one worker", 2}, {"every thread", -1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;
    std::multiset<std::string> written, aside;
    std::atomic<int> made{0};
    pipelineConfig cfg;
    cfg.workers = 4;
    cfg.tick = std::chrono::hours(24);  // writes of full batches only
    cfg.start = [&](std::function<void()> fn) -> std::optional<std::thread> {
      if (c.threads >= 0 && made >= c.threads) return std::nullopt;
      ++made;
      return std::thread(std::move(fn));
    };
    cfg.work = [](File f) {
      f.ScanStartedAt = 1;
      if (f.Path.back() == '7') f.Read = {File::Reading::unread, "cannot start the PDF engine: cannot start a reader: no room"};
      return f;
    };
    size_t largestWrite = 0;
    cfg.write = [&](const std::vector<File>& batch) {
      std::lock_guard<std::mutex> lk(mu);
      for (const auto& f : batch) written.insert(f.Path);
      largestWrite = std::max(largestWrite, batch.size());
    };
    cfg.setAside = [&](const File& f) { aside.insert(f.Path); };
    concurrentScan(files, cfg);
    EXPECT_EQ(largestWrite, kWriteBatch);  // the same collector, with or without workers
    EXPECT_EQ(written.size(), 540u);
    EXPECT_EQ(aside.size(), 60u);
    EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 540u);
    for (const auto& p : aside) EXPECT_EQ(p.back(), '7') << p;
  }
}

// More archives than a worker holds open, their members in random order: each worker still
// opens each archive once, where taking the rows as they come opened one for nearly every row.
TEST_F(ScanFileTest, BatchOpensEachArchiveOncePerWorker) {
  constexpr int kArchives = 6, kMembers = 40, kWorkers = 2;
  const std::string body = "member 078-05-1120\n";
  std::vector<File> files;
  for (int a = 0; a < kArchives; ++a) {
    const std::string zipPath = (dir_ / ("a" + std::to_string(a) + ".zip")).string();
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < kMembers; ++i) {
      const std::string name = "m" + std::to_string(i) + ".txt";
      ASSERT_GE(zip_file_add(z, name.c_str(), zip_source_buffer(z, body.data(), body.size(), 0), 0), 0);
      File f;
      f.Path = zipPath + "::" + name;
      f.ParentPath = zipPath;
      files.push_back(f);
    }
    ASSERT_EQ(zip_close(z), 0);
  }
  File plain;
  plain.Path = put("plain.txt", body);
  files.push_back(plain);
  std::shuffle(files.begin(), files.end(), std::mt19937(3));

  std::mutex mu;
  size_t found = 0, written = 0;
  pipelineConfig cfg;
  cfg.workers = kWorkers;
  cfg.work = [](File f) { return scanFile(std::move(f), scanOptions{.detectors = rescanDetectors()}); };
  cfg.write = [&](const std::vector<File>& batch) {
    std::lock_guard<std::mutex> lk(mu);
    for (const auto& f : batch) found += hasMatch(f, "ssn", "078-05-1120") ? 1 : 0;
    written += batch.size();
  };
  const uint64_t before = ziputil::ArchiveOpeningsForTesting();
  concurrentScan(files, cfg);
  EXPECT_EQ(written, files.size());
  EXPECT_EQ(found, files.size());
  EXPECT_LE(ziputil::ArchiveOpeningsForTesting() - before, uint64_t{kArchives * kWorkers});
}

TEST(Workers, AtLeastFour) {
  EXPECT_GE(numWorkers(), 4);
  EXPECT_EQ(numWorkers(), std::max(availableProcessors(), 4));
}

}  // namespace
}  // namespace cmd
