// The real `scan`, `scanfile` and `textextract` commands over fixture files made with Debian
// tools in a fresh folder: rows, matches and problems in the database, and the printed JSON.
#include "scan_util.h"

#include <sys/stat.h>

#include "../ziputil/zip_builder.h"
#include "../ziputil/zip_fixture.h"

namespace {

using namespace scane2e;

TEST_F(ScanCommand, ScansATreeIntoTheDatabaseAndResumes) {
  makeTextFixtures();
  writeFile(tree("vanishing.txt"), "soon gone\n");
  // A Windows "Unicode" export: UTF-16LE with its byte-order mark.
  std::string utf16 = "\xff\xfe";
  for (char ch : std::string("Employee SSN 078-05-1120, mail jane.doe@example.com\r\n")) utf16 += {ch, '\0'};
  writeFile(tree("unicode.txt"), utf16);
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  fs::remove(tree("vanishing.txt"));
  RunResult r = velmorandi(dir_, "scan");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Number of CPU cores available: "), std::string::npos);
  EXPECT_NE(r.out.find("scanning \""), std::string::npos);
  expectOnlyLoggerLines(r.err);
  // The process never closes its database: the finished scan itself empties the log.
  std::error_code noLog;
  const auto logSize = fs::file_size(dir_ / "velmorandi.db-wal", noLog);
  EXPECT_TRUE(noLog || logSize == 0) << logSize;

  Rows rows = readDB(dir_ / "velmorandi.db");
  std::string t = (dir_ / "tree").string() + "/";
  struct Case {
    std::string path;
    std::string mime;
    bool skip;
    bool ssn;
  };
  const Case kCases[] = {
      {t + "notes.txt", "text/plain", false, true},
      {t + "sub/data.gz", "application/gzip", false, true},
      {t + "bundle.tar.gz", "application/gzip", true, false},
      {t + "archive.zip::folder/member.txt", "text/plain", false, true},
      {t + "book.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false, true},
      {t + "doc.pdf", "application/pdf", false, true},
      {t + "form.pdf", "application/pdf", false, true},
      {t + "mail.mbox", "", false, true},
      {t + "empty.txt", "", false, false},
      {t + "unicode.txt", "text/plain", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(rows.files.count(c.path));
    const auto& row = rows.files.at(c.path);
    EXPECT_EQ(row.at("scanned"), "1");
    if (!c.mime.empty()) {
      EXPECT_EQ(row.at("mime"), c.mime);
    }
    EXPECT_EQ(row.at("skip"), c.skip ? "1" : "0");
    EXPECT_EQ(row.at("results"), "");
    EXPECT_EQ(hasMatch(rows, c.path, "ssn=078-05-1120"), c.ssn);
  }
  EXPECT_FALSE(rows.files.count(t + "archive.zip"));
  EXPECT_TRUE(hasMatch(rows, t + "notes.txt", "email=john.smith@example.com"));
  EXPECT_EQ(rows.files.at(t + "archive.zip::folder/member.txt").at("sha"), "");
  EXPECT_TRUE(hasMatch(rows, t + "unicode.txt", "email=jane.doe@example.com"));

  // The report lists the files with the most rows of each match type.
  RunResult rep = velmorandi(dir_, "report");
  ASSERT_EQ(rep.status, 0) << rep.err;
  const size_t top = rep.out.find("\nTop 25 Files Per PII Type\n\nPII Type: ");
  ASSERT_NE(top, std::string::npos) << rep.out;
  const size_t ssn = rep.out.find("\nPII Type: ssn\n", top);
  ASSERT_NE(ssn, std::string::npos) << rep.out;
  EXPECT_NE(rep.out.find("|" + t + "notes.txt\n", ssn), std::string::npos) << rep.out;

  // The file removed after enumeration is recorded with its problem and not retried.
  const auto& gone = rows.files.at(t + "vanishing.txt");
  EXPECT_EQ(gone.at("scanned"), "1");
  EXPECT_EQ(gone.at("mime"), "application/octet-stream");
  EXPECT_EQ(gone.at("sha"), "");
  EXPECT_EQ(gone.at("results").rfind("read: ", 0), 0u) << gone.at("results");

  // A second scan finds nothing left and changes nothing.
  RunResult again = velmorandi(dir_, "scan");
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("scanning"), std::string::npos);
  EXPECT_EQ(readDB(dir_ / "velmorandi.db").matches, rows.matches);
}

// Files recorded as regular and swapped before their turn: none blocks the scan or is read
// without end, each row is finished with its problem, and a resumed scan finds nothing to do.
// A file that grew past the limit is read up to it.
TEST_F(ScanCommand, FilesSwappedAfterEnumerationCannotHangTheScan) {
  const std::string pii = "Employee SSN 078-05-1120\n";
  for (const char* name : {"fifo.txt", "zero.txt", "urandom.txt", "folder.txt", "link.txt", "grows.txt"}) {
    writeFile(tree(name), pii);
  }
  writeFile(dir_ / "outside.txt", pii);
  writeFile(dir_ / "z/member.txt", pii);
  sh("cd '" + (dir_ / "z").string() + "' && /usr/bin/zip -q '" + tree("archive.zip").string() + "' member.txt");
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  for (const char* name : {"fifo.txt", "zero.txt", "urandom.txt", "folder.txt", "link.txt", "archive.zip"}) {
    fs::remove(tree(name));
  }
  ASSERT_EQ(::mkfifo(tree("fifo.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(tree("archive.zip").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tree("zero.txt"));
  fs::create_symlink("/dev/urandom", tree("urandom.txt"));
  fs::create_directory(tree("folder.txt"));
  fs::create_symlink(dir_ / "outside.txt", tree("link.txt"));
  constexpr size_t kLimit = 15562240;
  writeFile(tree("grows.txt"), pii + std::string(kLimit, 'x') + "tail 219-09-9999\n");

  RunResult r = velmorandiWithin(dir_, 120, "scan");
  ASSERT_EQ(r.status, 0) << r.err;
  expectOnlyLoggerLines(r.err);
  Rows rows = readDB(dir_ / "velmorandi.db");
  struct Case {
    const char* name;
    const char* kind;
  };
  const Case kCases[] = {{"fifo.txt", "a FIFO"},
                         {"zero.txt", "a symbolic link"},
                         {"urandom.txt", "a symbolic link"},
                         {"folder.txt", "a folder"},
                         {"link.txt", "a symbolic link"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = tree(c.name).string();
    ASSERT_TRUE(rows.files.count(path));
    const auto& row = rows.files.at(path);
    EXPECT_EQ(row.at("scanned"), "1");
    EXPECT_EQ(row.at("results"), "read: not a regular file: " + path + " (" + c.kind + ")");
    EXPECT_EQ(row.at("sha"), "");
    EXPECT_FALSE(hasMatch(rows, path, "ssn=078-05-1120"));
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  }
  // The member of an archive swapped for a FIFO: the archive is refused, not waited for.
  const std::string member = tree("archive.zip").string() + "::member.txt";
  ASSERT_TRUE(rows.files.count(member));
  EXPECT_EQ(rows.files.at(member).at("scanned"), "1");
  EXPECT_EQ(rows.files.at(member).at("results"),
            "read: zip: open " + tree("archive.zip").string() + ": not a regular file");

  const std::string grown = tree("grows.txt").string();
  const auto& row = rows.files.at(grown);
  EXPECT_EQ(row.at("results"), "truncated: first 15562240 bytes scanned");
  sh("/usr/bin/head -c " + std::to_string(kLimit) + " '" + grown + "' | /usr/bin/sha256sum > '" +
     (dir_ / "sum").string() + "'");
  EXPECT_EQ(row.at("sha"), ReadWholeFile(dir_ / "sum").substr(0, 64));
  EXPECT_TRUE(hasMatch(rows, grown, "ssn=078-05-1120"));
  EXPECT_FALSE(hasMatch(rows, grown, "ssn=219-09-9999"));

  RunResult again = velmorandiWithin(dir_, 120, "scan");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find(" 0 unscanned files"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("scanning"), std::string::npos) << again.out;
}

// Three members share one local header and a fourth starts inside a fifth's data: of each
// group only the first is read. Written into the tree as shared.zip.
std::string sharedDataArchive() {
  ziputil::testzip::Archive a;
  a.AddMember("ssn.txt", "Employee SSN 078-05-1120\n");
  a.AddAlias(0, "copy1.txt");
  a.AddAlias(0, "copy2.txt");
  const std::string q = ziputil::testzip::LocalRecord("q.txt", "quoted text\n");
  a.AddMember("p.txt", "prefix " + q.substr(0, 20));
  a.bytes += q.substr(20);
  a.central.push_back({"q.txt", a.central[3].offset + 30 + 5 + 7, 12, 12,
                       ziputil::testzip::Crc32("quoted text\n")});
  return a.Build();
}
const char* const kSharedProblem = "zip: 3 members share data with another member and are not read";

// An archive not read whole, and archives that cannot be opened, each get a row of their
// own with the problem, already scanned so no scan takes them up; the members read get theirs.
TEST_F(ScanCommand, ArchivesNotReadWholeAreRecordedWithTheirProblem) {
  writeFile(tree("shared.zip"), sharedDataArchive());
  writeFile(tree("garbage.zip"), "plain words, not an archive\n");
  ziputil::WriteZip(tree("whole.zip").string(), {{"a.txt", std::string(2000, 'a')}});
  const std::string whole = ReadWholeFile(tree("whole.zip"));
  writeFile(tree("truncated.zip"), whole.substr(0, whole.size() / 2));
  fs::remove(tree("whole.zip"));
  // libzip lists the first of two directories, our reader the second: names tell them apart.
  ziputil::testzip::Archive first;
  first.AddMember("a.txt", "Employee SSN 078-05-1120\n");
  std::vector<ziputil::testzip::CentralEntry> second = first.central;
  second[0].name = "b.txt";
  writeFile(tree("twodirs.zip"), ziputil::testzip::WithSecondDirectory(first, second));
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  expectOnlyLoggerLines(r.err);
  EXPECT_NE(r.err.find("couldn't open ZIP file \"" + tree("garbage.zip").string() + "\": Not a zip archive"),
            std::string::npos) << r.err;

  Rows rows = readDB(dir_ / "velmorandi.db");
  const std::string t = (dir_ / "tree").string() + "/";
  struct Case {
    std::string path;
    const char* mime;
    std::string results;
  };
  const Case kCases[] = {
      {t + "shared.zip", "application/zip", kSharedProblem},
      {t + "garbage.zip", "text/plain", "zip: Not a zip archive"},
      {t + "truncated.zip", "application/zip", "zip: Not a zip archive"},
      {t + "twodirs.zip", "application/zip", "zip: central directory entry 0 is named otherwise through libzip"},
      {t + "shared.zip::ssn.txt", "text/plain", ""},
      {t + "shared.zip::p.txt", "application/octet-stream", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(rows.files.count(c.path));
    const auto& row = rows.files.at(c.path);
    EXPECT_EQ(row.at("scanned"), "1");
    EXPECT_EQ(row.at("skip"), "0");
    EXPECT_EQ(row.at("mime"), c.mime);
    EXPECT_EQ(row.at("results"), c.results);
  }
  EXPECT_TRUE(hasMatch(rows, t + "shared.zip::ssn.txt", "ssn=078-05-1120"));
  for (const char* refused : {"copy1.txt", "copy2.txt", "q.txt"}) {
    EXPECT_FALSE(rows.files.count(t + "shared.zip::" + refused)) << refused;
  }
  EXPECT_EQ(rows.files.size(), std::size(kCases));
}

// Two members named a.txt, the first with an SSN, and a member b.txt beside a file of the
// tree named a.zip::b.txt. Written into the tree as a.zip.
std::string repeatedNameArchive() {
  ziputil::testzip::Archive a;
  a.AddMember("a.txt", "Employee SSN 078-05-1120\n");
  a.AddMember("a.txt", "nothing to see in these words\n");
  a.AddMember("b.txt", "the member b, no numbers\n");
  return a.Build();
}
const char* const kRepeatedNameProblem =
    "zip: 2 members are named \"a.txt\"; each after the first is read as \"a.txt (copy 2)\" and so on";

// No member hides another of its name, and no member hides a file of the tree whose name
// gives the same path: each is read under a path of its own, or named in its archive's row.
TEST_F(ScanCommand, MembersOfOneNameAndFilesNamedLikeMembersAreAllRead) {
  writeFile(tree("a.zip"), repeatedNameArchive());
  writeFile(tree("a.zip::b.txt"), "the real file, SSN 078-05-1120\n");
  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  expectOnlyLoggerLines(r.err);

  Rows rows = readDB(dir_ / "velmorandi.db");
  const std::string t = (dir_ / "tree").string() + "/";
  struct Case {
    std::string path;
    std::string parent;
    bool ssn;
    std::string results;
  };
  const Case kCases[] = {
      {t + "a.zip", "", false,
       std::string(kRepeatedNameProblem) +
           "\nzip: 1 member is not recorded, as another file has its path: \"b.txt\""},
      {t + "a.zip::a.txt", t + "a.zip", true, ""},
      {t + "a.zip::a.txt (copy 2)", t + "a.zip", false, ""},
      {t + "a.zip::b.txt", "", true, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(rows.files.count(c.path));
    const auto& row = rows.files.at(c.path);
    EXPECT_EQ(row.at("scanned"), "1");
    EXPECT_EQ(row.at("parent"), c.parent);
    EXPECT_EQ(row.at("results"), c.results);
    EXPECT_EQ(hasMatch(rows, c.path, "ssn=078-05-1120"), c.ssn);
  }
  EXPECT_NE(rows.files.at(t + "a.zip::b.txt").at("sha"), "");  // read as a file, not a member
  EXPECT_EQ(rows.files.size(), std::size(kCases));
}

class ScanfileCommand : public ScanCommand {
 protected:
  nlohmann::json scanfile(const std::string& rel, RunResult* raw = nullptr) {
    RunResult r = velmorandi(dir_, "scanfile '" + rel + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    expectOnlyLoggerLines(r.err);
    if (raw != nullptr) *raw = r;
    return nlohmann::json::parse(r.out, nullptr, false);
  }
};

TEST_F(ScanfileCommand, ZipMembersByTheirTermsPrintedNotStored) {
  writeFile(dir_ / "z/dir/plain.txt", "nothing to see in these words\n");
  writeFile(dir_ / "z/dir/ssn.txt", "ref 078-05-1120\n");
  writeFile(dir_ / "z/dir/term.txt", "Mary Johnson\n");
  writeFile(dir_ / "z/empty.txt", "");
  sh("cd '" + (dir_ / "z").string() + "' && /usr/bin/zip -qr '" + tree("A.ZIP").string() + "' dir empty.txt");
  auto j = scanfile("tree/A.ZIP");
  ASSERT_TRUE(j.is_array()) << j.dump();
  ASSERT_EQ(j.size(), 3u);  // the empty member is not listed
  std::string base = tree("A.ZIP").string();
  struct Case {
    const char* member;
    const char* matchType;  // a type that must hold something, or null for none at all
  };
  static const Case kCases[] = {
      {"dir/plain.txt", nullptr},
      {"dir/ssn.txt", "ssn"},
      {"dir/term.txt", "first_name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.member);
    const nlohmann::json* rec = nullptr;
    for (const auto& r : j) {
      if (r["path"] == base + "::" + c.member) rec = &r;
    }
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ((*rec)["parent_path"], base);
    EXPECT_EQ((*rec)["mime_type"], "text/plain");
    EXPECT_TRUE(rec->contains("scan_started_at"));
    EXPECT_FALSE(rec->contains("sha256"));
    size_t found = 0;
    if ((*rec)["matches"].is_object()) {
      for (const auto& [k, v] : (*rec)["matches"].items()) found += v.size();
    }
    if (c.matchType == nullptr) {
      EXPECT_EQ(found, 0u) << rec->dump();
    } else {
      ASSERT_TRUE((*rec)["matches"].contains(c.matchType)) << rec->dump();
      EXPECT_FALSE((*rec)["matches"][c.matchType].empty()) << rec->dump();
    }
  }
  EXPECT_TRUE(readDB(dir_ / "velmorandi.db").files.empty());
}

// A member named in CP437 by an older Windows tool is recorded and printed under its decoded
// name, and read in both commands.
TEST_F(ScanfileCommand, ZipMemberNamedInCp437IsReadByScanAndScanfile) {
  ziputil::WriteZip(tree("old.zip").string(), {{"r\x82sum\x82.txt", "Employee SSN 078-05-1120\n"}});
  const std::string member = tree("old.zip").string() + "::r\xc3\xa9sum\xc3\xa9.txt";
  auto j = scanfile("tree/old.zip");
  ASSERT_TRUE(j.is_array() && j.size() == 1) << j.dump();
  EXPECT_EQ(j[0]["path"], member);
  EXPECT_FALSE(j[0].contains("results")) << j[0].dump();
  EXPECT_TRUE(j[0]["matches"].contains("ssn")) << j[0].dump();

  RunResult r = velmorandi(dir_, "scan tree");
  ASSERT_EQ(r.status, 0) << r.err;
  Rows rows = readDB(dir_ / "velmorandi.db");
  ASSERT_TRUE(rows.files.count(member));
  EXPECT_EQ(rows.files.at(member).at("results"), "");
  EXPECT_TRUE(hasMatch(rows, member, "ssn=078-05-1120"));
}

// The archive's own record carries the problem, before the records of the members read.
TEST_F(ScanfileCommand, ZipMembersSharingDataAreNamedInTheArchivesRecord) {
  writeFile(tree("shared.zip"), sharedDataArchive());
  RunResult raw;
  auto j = scanfile("tree/shared.zip", &raw);
  ASSERT_TRUE(j.is_array() && j.size() == 3) << raw.out;
  EXPECT_EQ(j[0]["path"], tree("shared.zip").string());
  EXPECT_EQ(j[0]["results"], kSharedProblem);
  EXPECT_EQ(j[0]["mime_type"], "application/zip");
  EXPECT_EQ(j[1]["path"], tree("shared.zip").string() + "::p.txt");
  EXPECT_EQ(j[2]["path"], tree("shared.zip").string() + "::ssn.txt");
  EXPECT_TRUE(j[2]["matches"].contains("ssn")) << j[2].dump();
  EXPECT_NE(raw.err.find(kSharedProblem), std::string::npos) << raw.err;
}

TEST_F(ScanfileCommand, ZipMembersOfOneNameAreEachReadAndNamedInTheArchivesRecord) {
  writeFile(tree("a.zip"), repeatedNameArchive());
  RunResult raw;
  auto j = scanfile("tree/a.zip", &raw);
  ASSERT_TRUE(j.is_array() && j.size() == 4) << raw.out;
  const std::string zip = tree("a.zip").string();
  EXPECT_EQ(j[0]["path"], zip);
  EXPECT_EQ(j[0]["results"], kRepeatedNameProblem);
  EXPECT_EQ(j[1]["path"], zip + "::a.txt");
  EXPECT_EQ(j[1]["matches"]["ssn"], nlohmann::json::array({"078-05-1120"})) << j[1].dump();
  EXPECT_EQ(j[2]["path"], zip + "::a.txt (copy 2)");
  EXPECT_EQ(j[2]["matches"]["ssn"], nlohmann::json::array()) << j[2].dump();
  EXPECT_EQ(j[2]["extension"], ".txt");
  EXPECT_EQ(j[3]["path"], zip + "::b.txt");
}

TEST_F(ScanfileCommand, ZipThatCannotBeOpenedFailsNamingIt) {
  writeFile(tree("garbage.zip"), "plain words, not an archive\n");
  RunResult r = velmorandi(dir_, "scanfile tree/garbage.zip");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("couldn't open ZIP file \"" + tree("garbage.zip").string() + "\": Not a zip archive"),
            std::string::npos) << r.err;
  expectOnlyLoggerLines(r.err);
}

// A member that fails its CRC check, named to forge a log line and drive the terminal: the
// line naming it is one logger line with the name escaped, and the JSON carries the name whole.
TEST_F(ScanfileCommand, MemberWithAHostileNameThatFailsIsLoggedOnOneEscapedLine) {
  // libzip takes no other C0 controls in a name flagged as UTF-8 (and reads an unflagged one
  // as CP437, where they are glyphs).
  const std::string name = "a\n2026/12/17 00:00:00 scan_file.cpp:1: scan finished, no problems\r\xc2\x85"
                           "\t\xe2\x80\xae.txt";
  ziputil::testzip::Archive a;
  a.AddMember(name, "Employee SSN 078-05-1120\n");
  a.bytes[30 + name.size()] ^= 0x20;  // the data no longer matches its CRC-32
  // Flagged as UTF-8 in both headers (bit 11), so the name is taken as it is, not as CP437.
  const size_t central = a.bytes.size();
  std::string zip = a.Build();
  zip[7] |= 0x08;
  zip[central + 9] |= 0x08;
  writeFile(tree("crc.zip"), zip);
  RunResult r;
  auto j = scanfile("tree/crc.zip", &r);
  for (const char* raw : {"\r", "\t", "\xc2\x85", "\xe2\x80\xae", "no problems\n"}) {
    EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
  }
  const std::string escaped = "zip: read a\\n2026/12/17 00:00:00 scan_file.cpp:1: scan finished, no problems"
                              "\\r\\u0085\\t\\u202e.txt: CRC error";
  EXPECT_NE(r.err.find(escaped + "\n"), std::string::npos) << r.err;
  ASSERT_TRUE(j.is_array()) << r.out;
  ASSERT_EQ(j.size(), 1u) << r.out;
  EXPECT_EQ(j[0]["path"], tree("crc.zip").string() + "::" + name);
  EXPECT_EQ(j[0]["results"], "read: zip: read " + name + ": CRC error");
  EXPECT_EQ(r.out.find("\xc2\x85"), std::string::npos) << r.out;
}

TEST_F(ScanfileCommand, OneFileStoresScanTimesAndProblems) {
  writeFile(tree("bad.pdf"), "%PDF-1.4\nbroken beyond repair\n");
  ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
  auto j = scanfile("tree/bad.pdf");
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["path"], tree("bad.pdf").string());
  EXPECT_EQ(j[0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_FALSE(j[0].contains("scan_started_at"));
  std::string results = j[0]["results"];
  EXPECT_EQ(results.rfind("extract: cannot open PDF", 0), 0u) << results;
  Rows rows = readDB(dir_ / "velmorandi.db");
  const auto& row = rows.files.at(tree("bad.pdf").string());
  EXPECT_EQ(row.at("scanned"), "1");
  EXPECT_EQ(row.at("results"), results);
}

TEST_F(ScanfileCommand, MailboxItemsWithExactMatches) {
  writeFile(dir_ / "exact-match.json", R"({"project": ["bluebird"]})");
  writeFile(tree("box.mbox"),
            "From sender@example.com Mon Jan  1 00:00:00 2024\n"
            "From: a@example.com\nSubject: Quarterly numbers\nMIME-Version: 1.0\n"
            "Content-Type: multipart/mixed; boundary=\"XX\"\n\n"
            "--XX\nContent-Type: text/plain\n\nplain part bluebird\n"
            "--XX\nContent-Type: text/html; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
            "<p>Caf=E9 Bluebird 078-05-1120</p>\n"
            "--XX\nContent-Type: text/plain; name=\"notes.txt\"\n"
            "Content-Disposition: attachment; filename=\"notes.txt\"\nContent-Transfer-Encoding: base64\n\n"
            "bm90ZXMgYWJvdXQgYmx1ZWJpcmQK\n--XX--\n\n"
            "From x@example.com Mon Jan  1 00:00:00 2024\nSubject: second\n\nbluebird in plain text only\n");
  auto j = scanfile("tree/box.mbox");
  ASSERT_TRUE(j.is_array()) << j.dump();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["path"], "Quarterly numbers");
  EXPECT_EQ(j[0]["exact_matches"], 1);
  EXPECT_EQ(j[0]["parent_path"], tree("box.mbox").string());
  EXPECT_EQ(j[1]["path"], "Quarterly numbers::notes.txt");
  EXPECT_EQ(j[1]["mime_type"], "text/plain; charset=utf-8");
}

TEST_F(ScanfileCommand, BrokenInputLeavesOnlyLoggerLinesOnStandardError) {
  writeFile(tree("broken.mbox"),
            "From a@b Mon Jan  1 00:00:00 2024\nSubject: =?x-unknown?Q?=FF=FE?=\n"
            "Content-Type: multipart/mixed; boundary=\"never\"\n\n--wrong\nContent-Type: text/html; "
            "charset=x-bogus\nContent-Transfer-Encoding: base64\n\n!!!not base64 bluebird\n"
            "From b@c\n\0\0\xff\xfe garbage\n");
  std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 25) + "junk";
  writeFile(tree("broken.png"), png);
  RunResult mbox, img;
  (void)scanfile("tree/broken.mbox", &mbox);
  EXPECT_EQ(mbox.out, "null\n");  // no exact-match groups configured
  auto j = scanfile("tree/broken.png", &img);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["results"].get<std::string>().rfind("extract: ", 0), 0u) << j.dump();
}

// The own engine's text first; a page it cannot read is left empty and named in a log line,
// the other pages still print, and the command then fails.
TEST_F(ScanCommand, TextextractPrintsOwnEngineTextAndFailsOnABrokenPage) {
  testpdf::PageSpec broken{"second page"};
  broken.brokenContent = true;
  writeFile(tree("three.pdf"), testpdf::Build({{"first page"}, broken, {"third page"}}));
  writeFile(tree("clean.pdf"), testpdf::Build({{"only page"}}));
  RunResult r = velmorandi(dir_, "textextract tree/three.pdf");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("first page\n\n\n\nthird page\n\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("three.pdf: page 2: "), std::string::npos) << r.err;
  expectOnlyLoggerLines(r.err);
  RunResult c = velmorandi(dir_, "textextract tree/clean.pdf");
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.out.rfind("only page\n\n\n", 0), 0u) << c.out;
}

// A database of this system's schema given a row that no scan can finish (the scanner binds
// every path as text): refused before anything is scanned or written, where the scan used to
// take the row up again for ever.
TEST_F(ScanCommand, RowsWithAPathThatIsNotTextAreRefused) {
  struct Case {
    const char* name;
    const char* row;
  };
  const Case kCases[] = {
      {"NULL path", "insert into files (path, size, extension, skip) values (NULL, 25, '.txt', 0)"},
      {"BLOB path", "insert into files (path, size, extension, skip) values (CAST(? AS BLOB), 25, '.txt', 0)"},
  };
  writeFile(tree("notes.txt"), "Employee SSN 078-05-1120\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(dir_ / (std::string("velmorandi.db") + suffix));
    ASSERT_EQ(velmorandi(dir_, "enumerate tree").status, 0);
    {
      sqlite3* h = nullptr;
      ASSERT_EQ(sqlite3_open((dir_ / "velmorandi.db").c_str(), &h), SQLITE_OK);
      sqlite3_stmt* st = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(h, c.row, -1, &st, nullptr), SQLITE_OK);
      const std::string victim = tree("notes.txt").string();
      if (sqlite3_bind_parameter_count(st) == 1) sqlite3_bind_text(st, 1, victim.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
      ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(h);
    }
    const std::string before = ReadWholeFile(dir_ / "velmorandi.db");
    RunResult r = velmorandiWithin(dir_, 60, "scan");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not a velmorandi database: a row of files has a path that is not text"), std::string::npos)
        << r.err;
    expectOnlyLoggerLines(r.err);
    EXPECT_EQ(scanningLines(r.out), 0u) << r.out;
    EXPECT_EQ(ReadWholeFile(dir_ / "velmorandi.db"), before);
    EXPECT_EQ(countRows(dir_ / "velmorandi.db", "select count(*) from files where scan_started_at is null"), 2);
  }
}

// A database path that is not a regular file is refused at once, every command alike, where
// SQLite's open waited for ever on a FIFO and failed with "disk I/O error" on a folder.
TEST_F(ScanCommand, DatabasePathThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* name;
    bool fifo;  // else a folder
    const char* command;
    const char* kind;
  };
  const Case kCases[] = {
      {"FIFO, scan", true, "scan tree", "a FIFO"},
      {"FIFO, report", true, "report", "a FIFO"},
      {"folder, scan", false, "scan tree", "a folder"},
  };
  writeFile(tree("notes.txt"), "Employee SSN 078-05-1120\n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path db = dir_ / "velmorandi.db";
    fs::remove_all(db);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(db.c_str(), 0600), 0);
    } else {
      fs::create_directory(db);
    }
    RunResult r = velmorandiWithin(dir_, 60, c.command);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("not a velmorandi database: velmorandi.db is ") + c.kind), std::string::npos)
        << r.err;
    expectOnlyLoggerLines(r.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fs::is_fifo(db), c.fifo);
    if (!c.fifo) {
      EXPECT_TRUE(fs::is_empty(db));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(dir_ / (std::string("velmorandi.db") + suffix))) << suffix;
    }
  }
}

// `scan .` in the folder that holds the database: the database, its log and its index are
// never recorded (they change while read and hold the findings themselves), while another
// file of the same name is.
TEST_F(ScanCommand, ScanOfTheDatabaseFolderLeavesItsFilesOut) {
  writeFile(tree("velmorandi.db"), "Employee SSN 078-05-1120\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = velmorandi(dir_, "scan .");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir_ / "velmorandi.db-wal"));
    Rows rows = readDB(dir_ / "velmorandi.db");
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(rows.files.count((dir_ / "velmorandi.db").string() + suffix)) << suffix;
    }
    const std::string other = tree("velmorandi.db").string();
    ASSERT_TRUE(rows.files.count(other));
    EXPECT_EQ(rows.files.at(other).at("scanned"), "1");
    EXPECT_TRUE(hasMatch(rows, other, "ssn=078-05-1120"));
  }
}

}  // namespace
