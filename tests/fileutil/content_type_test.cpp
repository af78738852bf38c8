/*
 * Feeds byte strings built in memory to DetectContentType and compares the media type it names,
 * then tries the helpers that detect by path and cut a type into its parts. The builders write the
 * signature and the few header fields that tell kinds of one format apart. Their results join by
 * concatenation: two ZipEntry strings in a row make an archive of two members.
 */
#include "fileutil/content_type.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace fileutil {
namespace {

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// A ZIP local header for a stored member with the given name and data.
std::string ZipEntry(const std::string& name, const std::string& data) {
  std::string h = "PK\x03\x04";
  h += Bytes({20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // version, flags, method, time, date, crc
  auto le32 = [](uint32_t v) { return Bytes({int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff), int(v >> 24)}); };
  // Compressed and uncompressed size are equal because the member is stored. A reader can step
  // over the data by them: the xlsx row's first entry takes 30 + 19 + 4 = 53 bytes, so the next
  // header starts at offset 53.
  h += le32(static_cast<uint32_t>(data.size())) + le32(static_cast<uint32_t>(data.size()));
  h += Bytes({int(name.size() & 0xff), int(name.size() >> 8), 0, 0});
  return h + name + data;
}

std::string Elf(int type) {
  // The literal is split because the hex escape would otherwise take the E as another digit.
  std::string s = "\x7f" "ELF";
  // The type's low byte lands at offset 16, right after the identification bytes, which say 64-bit
  // and little-endian.
  s += Bytes({2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, type, 0});
  s.resize(64, '\0');
  return s;
}

std::string Pe() {
  std::string s = "MZ";
  s.resize(0x80, '\0');
  // The little-endian word at 0x3c holds the offset of the PE header, 0x40 here. The stub alone
  // gives application/x-msdownload instead.
  s[0x3c] = 0x40;
  s.replace(0x40, 4, std::string("PE\0\0", 4));
  return s;
}

// An OLE compound file with 512-byte sectors whose root entry (first directory sector 0,
// at offset 512) carries `clsid`.
std::string Ole(const std::string& clsid) {
  std::string s = "\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1";
  s.resize(1024, '\0');
  // The sector size is a power of two, 1 << 9 = 512. The zeros left at 0x30 name directory sector
  // 0, which begins right after the header.
  s[0x1e] = 9;
  s.replace(512 + 0x50, clsid.size(), clsid);
  return s;
}

TEST(ContentTypeTest, SignatureTable) {
  struct Case {
    const char* name;
    std::string content;
    const char* want;
  };
  // A plain literal reaches std::string up to its first NUL, so the png row holds just its 8-byte
  // signature; the wav row passes a length to keep what follows. The bits of ff fe also fit an
  // MPEG frame sync, yet the UTF-16 mark must win. In the data descriptor row the size fields are
  // zero, so the second entry cannot be found by adding them up.
  const Case kCases[] = {
      {"pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", "application/pdf"},
      {"gzip", Bytes({0x1f, 0x8b, 8, 0, 0, 0, 0, 0}), "application/gzip"},
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "image/png"},
      {"jpeg", Bytes({0xff, 0xd8, 0xff, 0xe0, 0, 0x10}) + "JFIF", "image/jpeg"},
      {"zip", ZipEntry("n.txt", "hello"), "application/zip"},
      {"empty zip", "PK\x05\x06" + std::string(18, '\0'), "application/zip"},
      {"xlsx", ZipEntry("[Content_Types].xml", "<x/>") + ZipEntry("xl/workbook.xml", "<w/>"),
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"docx", ZipEntry("word/document.xml", "<w/>"),
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"odt", ZipEntry("mimetype", "application/vnd.oasis.opendocument.text"),
       "application/vnd.oasis.opendocument.text"},
      {"elf shared", Elf(3), "application/x-sharedlib"},
      {"elf object", Elf(1), "application/x-object"},
      {"pe", Pe(), "application/vnd.microsoft.portable-executable"},
      {"dos mz", "MZ\x90\0", "application/x-msdownload"},
      {"pyc", Bytes({0xa7, 0x0d, '\r', '\n', 0, 0, 0, 0}), "application/x-python-code"},
      {"pgp armored", "-----BEGIN PGP MESSAGE-----\n\nhQ", "application/pgp-encrypted"},
      {"ttf", Bytes({0, 1, 0, 0, 0, 0x0b, 0, 0x80}), "font/ttf"},
      {"otf", "OTTO\0\x0b", "font/otf"},
      {"woff", "wOFF\0\1\0\0", "font/woff"},
      {"woff2", "wOF2\0\1\0\0", "font/woff2"},
      {"flac", "fLaC\0\0\0\x22", "audio/flac"},
      {"mp3 id3", "ID3\x04\0\0\0\0\0\0", "audio/mpeg"},
      {"wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/wav"},
      {"avi", std::string("RIFF\x24\0\0\0AVI LIST", 16), "video/x-msvideo"},
      {"ogg vorbis", "OggS" + std::string(24, '\0') + "\x01vorbis", "audio/ogg"},
      {"mp4", Bytes({0, 0, 0, 0x18}) + "ftypisom\0\0\0\0", "video/mp4"},
      {"dds", "DDS \x7c\0\0\0", "image/vnd.ms-dds"},
      {"utf-8 text", "hello, w\xc3\xb6rld\n", "text/plain; charset=utf-8"},
      {"latin-1 text", "caf\xe9 au lait\n", "text/plain; charset=iso-8859-1"},
      {"bom", "\xef\xbb\xbfhi", "text/plain; charset=utf-8"},
      {"utf-16le mark before the frame-sync test", "\xff\xfe" "AB", "text/plain; charset=utf-16le"},
      {"utf-16le text", std::string("\xff\xfeh\0i\0", 6), "text/plain; charset=utf-16le"},
      {"utf-16be text", std::string("\xfe\xff\0h\0i", 6), "text/plain; charset=utf-16be"},
      {"mpeg frame", Bytes({0xff, 0xfb, 0x90, 0x64}), "audio/mpeg"},
      {"html", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"xml", "<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"empty", "", "text/plain; charset=utf-8"},
      {"word true", "true story\n", "text/plain; charset=utf-8"},
      {"binary", Bytes({0, 1, 2, 3, 0xfe, 0x10}), "application/octet-stream"},
      {"short pe stub", "MZ", "application/x-msdownload"},
      {"msi", Ole(Bytes({0x84, 0x10, 0x0c, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46})), "application/x-ms-installer"},
      {"other ole", Ole("not an installer"), "application/x-ole-storage"},
      {"truncated ole", Ole("").substr(0, 100), "application/x-ole-storage"},
      {"zip with data descriptor", "PK\x03\x04" + Bytes({20, 0, 8, 0}) + std::string(22, '\0') + "a.txt" + "junk" +
                                       ZipEntry("xl/styles.xml", "<s/>"),
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectContentType(c.content), c.want);
  }
}

TEST(ContentTypeTest, TruncatedRuneAtSampleEndStillText) {
  // The c3 becomes the last byte inside the sample and b6 the first beyond it. Judged as broken
  // UTF-8, the text could be named iso-8859-1, as in the latin-1 row.
  std::string s(kDetectBytes - 1, 'a');
  s += "\xc3\xb6";  // the sample ends inside the rune
  EXPECT_EQ(DetectContentType(s), "text/plain; charset=utf-8");
}

TEST(ContentTypeTest, AtPathCutsParametersAndFallsBack) {
  std::string path = ::testing::TempDir() + "/ct_test.txt";
  {
    // The inner scope closes the stream, which flushes the words to the file before it is read by
    // path.
    std::ofstream out(path, std::ios::binary);
    out << "plain words\n";
  }
  EXPECT_EQ(mimeTypeAtPath(path), "text/plain");
  EXPECT_EQ(mimeTypeAtPath(path + ".missing"), "application/octet-stream");
  // A folder gets the same fallback as a missing file.
  EXPECT_EQ(mimeTypeAtPath(::testing::TempDir()), "application/octet-stream");
  std::remove(path.c_str());
  EXPECT_EQ(MediaTypeOnly("text/plain ; charset=utf-8"), "text/plain");
  EXPECT_EQ(Charset("text/plain; charset=utf-16le"), "utf-16le");
  EXPECT_EQ(Charset("text/html; charset=utf-8; x=y"), "utf-8");
  EXPECT_EQ(Charset("application/pdf"), "");
}

}  // namespace
}  // namespace fileutil
