#include "textextract/textextract.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../pdfiumw/pdf_builder.h"
#include "ziputil/zip_members.h"
#include "../read_file.h"

namespace {

using testpdf::PageSpec;

// A ZIP archive in memory with the given members, stored or deflated.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string path = ::testing::TempDir() + "te_zip_" + std::to_string(::getpid()) + ".zip";
  std::remove(path.c_str());
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, data] : members) {
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_RAW), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::string bytes = ReadWholeFile(path);
  std::remove(path.c_str());
  return bytes;
}

TEST(FromBytes, OtherTypesAreTheirOwnText) {
  static const char* const kTypes[] = {"text/plain", "application/zip", "", "image/png; x=y",
                                       "application/PDF"};
  for (const char* t : kTypes) {
    SCOPED_TRACE(t);
    auto got = textextract::FromBytes(t, "raw bytes");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "raw bytes");
    EXPECT_FALSE(textextract::SupportsMimeType(t));
  }
  EXPECT_TRUE(textextract::SupportsMimeType("image/jpeg"));
}

TEST(Extract, PdfPagesEachFollowedByNewline) {
  std::string pdf = testpdf::Build({{"alpha"}, {"beta"}, {"gamma"}});
  auto x = textextract::Extract(textextract::kMimePDF, pdf);
  EXPECT_TRUE(x.ok()) << x.error;
  EXPECT_TRUE(x.problems.empty());
  ASSERT_EQ(x.pages.size(), 3u);
  size_t a = x.text.find("alpha"), b = x.text.find("beta"), g = x.text.find("gamma");
  ASSERT_NE(g, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, g);
  EXPECT_EQ(x.text.back(), '\n');
}

TEST(Extract, ProblemsAreReported) {
  auto bad = textextract::Extract(textextract::kMimePDF, "not a pdf but claims to be one");
  ASSERT_EQ(bad.problems.size(), 1u);
  EXPECT_EQ(textextract::ProblemLine(bad.problems[0]).rfind("extract: cannot open PDF", 0), 0u) << textextract::ProblemLine(bad.problems[0]);

  auto xlsx = textextract::Extract(textextract::kMimeXLSX, "PK\x03\x04 broken");
  EXPECT_FALSE(xlsx.ok());
  ASSERT_FALSE(xlsx.problems.empty());
  EXPECT_EQ(textextract::ProblemLine(xlsx.problems[0]).rfind("extract: zip", 0), 0u) << textextract::ProblemLine(xlsx.problems[0]);
}

TEST(Extract, FailedImageDoesNotStopTheImagesAfterIt) {
  PageSpec bad{"first"};
  bad.brokenImage = true;
  std::string pdf = testpdf::Build({bad, PageSpec{"second", true, ""}});
  auto x = textextract::Extract(textextract::kMimePDF, pdf);
  ASSERT_EQ(x.pages.size(), 2u);
  EXPECT_NE(x.text.find("second"), std::string::npos);
  ASSERT_EQ(x.problems.size(), 1u) << x.text;
  EXPECT_EQ(textextract::ProblemLine(x.problems[0]), "ocr: 1 of 2 images failed");
  EXPECT_TRUE(x.ok());
}

TEST(Extract, XlsxIsEveryMemberInOrderAndCapped) {
  std::string big(250000, 'b');
  auto x = textextract::Extract(textextract::kMimeXLSX, makeZip({{"xl/a.xml", big}, {"b.xml", "0123456789"}}));
  ASSERT_TRUE(x.ok()) << x.error;
  EXPECT_EQ(x.text.size(), 250010u);
  EXPECT_EQ(x.text.substr(250000), "0123456789");

  // A bomb: members that inflate far beyond the scan limit stop at the limit.
  std::string zeros(6u << 20, '\0');
  auto bomb = textextract::Extract(textextract::kMimeXLSX,
                                   makeZip({{"1", zeros}, {"2", zeros}, {"3", zeros}}));
  EXPECT_EQ(bomb.text.size(), textextract::kMaxScanBytes);
  ASSERT_EQ(bomb.problems.size(), 1u);
  EXPECT_EQ(textextract::ProblemLine(bomb.problems[0]), "truncated: first 15562240 bytes scanned");
}

TEST(ProcessZipBytes, ChunkSizes) {
  std::string zip = makeZip({{"m", std::string(12000, 'x')}});
  std::vector<size_t> sizes;
  auto st = ziputil::ProcessZipBytes(zip, 0, [&](std::string_view name, std::string_view c) {
    EXPECT_EQ(name, "m");
    sizes.push_back(c.size());
    return true;
  });
  ASSERT_TRUE(st);
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], 5000u);
  EXPECT_EQ(sizes[1], 5000u);
  EXPECT_EQ(sizes[2], 2000u);
}

TEST(ReadMember, ByRawNameWithLimit) {
  std::string path = ::testing::TempDir() + "te_member_" + std::to_string(::getpid()) + ".zip";
  std::ofstream(path, std::ios::binary)
      << makeZip({{"dir/a::b.txt", "colon member"}, {"big", std::string(5000, 'z')}});
  auto m = ziputil::ReadMember(path, "dir/a::b.txt", 1000);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->data, "colon member");
  EXPECT_FALSE(m->truncated);
  auto capped = ziputil::ReadMember(path, "big", 4096);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->data.size(), 4096u);
  EXPECT_TRUE(capped->truncated);
  EXPECT_FALSE(ziputil::ReadMember(path, "missing", 10));
  EXPECT_FALSE(ziputil::ReadMember(path + ".none", "big", 10));
  std::remove(path.c_str());
}

// Archives stay open between reads: members of several archives read in turn come from the
// right archive, and an archive rewritten under the same path is read anew.
TEST(ReadMember, ArchivesReadInTurnAndRewritten) {
  const std::string base = ::testing::TempDir() + "te_turns_" + std::to_string(::getpid());
  auto path = [&](int a) { return base + "_" + std::to_string(a) + ".zip"; };
  for (int a = 0; a < 6; ++a) {
    std::ofstream(path(a), std::ios::binary) << makeZip({{"m", "archive " + std::to_string(a)}});
  }
  for (int round = 0; round < 2; ++round) {
    for (int a = 0; a < 6; ++a) {
      auto m = ziputil::ReadMember(path(a), "m", 100);
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->data, "archive " + std::to_string(a));
    }
  }
  std::ofstream(path(5), std::ios::binary | std::ios::trunc)
      << makeZip({{"m", "rewritten"}, {"n", "new member"}});
  auto m = ziputil::ReadMember(path(5), "m", 100);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->data, "rewritten");
  EXPECT_TRUE(ziputil::ReadMember(path(5), "n", 100));
  for (int a = 0; a < 6; ++a) std::remove(path(a).c_str());
  EXPECT_FALSE(ziputil::ReadMember(path(0), "m", 100));
}

TEST(FromFile, ChoosesByDetectedContent) {
  std::string dir = ::testing::TempDir() + "te_ff_" + std::to_string(::getpid());
  std::string pdfNamedTxt = dir + "_doc.txt", text = dir + "_plain.pdf";
  std::ofstream(pdfNamedTxt, std::ios::binary) << testpdf::Build({{"inside the pdf"}});
  std::ofstream(text, std::ios::binary) << "plain words";
  auto p = textextract::FromFile(pdfNamedTxt);
  EXPECT_TRUE(p.status);
  // The own engine's page text first, then "\n" and the page and OCR text.
  EXPECT_EQ(p.text.rfind("inside the pdf\n\n\n", 0), 0u) << p.text;
  EXPECT_NE(p.text.find("inside the pdf", 10), std::string::npos);
  auto t = textextract::FromFile(text);
  EXPECT_TRUE(t.status);
  EXPECT_EQ(t.text, "plain words");
  EXPECT_FALSE(textextract::FromFile(dir + "_missing").status);
  std::remove(pdfNamedTxt.c_str());
  std::remove(text.c_str());
}

// An image larger than a reader accepts is refused by its size, before it is read: a sparse
// file of 1 GiB and one byte costs neither the memory nor a reader.
TEST(FromFile, ImageLargerThanAReaderAcceptsIsRefusedUnread) {
  const std::string path = ::testing::TempDir() + "te_big_" + std::to_string(::getpid()) + ".png";
  std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::filesystem::resize_file(path, (uint64_t{1} << 30) + 1);
  auto t = textextract::FromFile(path);
  ASSERT_FALSE(t.status);
  EXPECT_TRUE(doriziveze::common::Is(t.status.error(), textextract::kErrTooLargeForReader)) << t.status.error().message();
  EXPECT_TRUE(t.text.empty());
  std::remove(path.c_str());
}

TEST(OcrPool, ConcurrentFirstUsersShareOnePool) {
  std::shared_ptr<ocr::Pool> a, b;
  std::thread t1([&] { a = *textextract::ocrPool(); });
  std::thread t2([&] { b = *textextract::ocrPool(); });
  t1.join();
  t2.join();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(a, b);
}

}  // namespace
