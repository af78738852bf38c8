// The hostile fixtures keep their shape: whole PDFs within their sizes, ZIP archives that
// libzip lists and reads back, mailboxes whose messages GMime gives back. None of them goes
// through MuPDF here: they crash or stall it.
#include "hostile_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <sstream>

#include "cmd/mbox.h"
#include "doriziveze/core/lzw_encoder.h"

namespace {

// Every xref entry points at its own object's header: an offset that is off would make a
// reader repair the file, and it might then not meet the hostile part as written.
void expectExactXref(const std::string& pdf) {
  // The last match is taken, as a reader works from the end of the file. The keyword and its
  // newline are 10 bytes, so the offset's digits start at sx + 10.
  const size_t sx = pdf.rfind("startxref\n");
  ASSERT_NE(sx, std::string::npos);
  const size_t xref = std::stoul(pdf.substr(sx + 10));
  // These 7 bytes demand a table that starts at object 0, which leaves the stream below at the
  // entry count.
  ASSERT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);
  std::istringstream in(pdf.substr(xref + 7));
  size_t count = 0;
  in >> count;
  // The count includes the free entry 0, so 2 is the least that gives the loop an object to check.
  // A failed read leaves 0 and stops here too.
  ASSERT_GT(count, 1u);
  // With the table at 1000 and a count of 12, the line ends at 1009, entry 0 starts at 1010 and
  // entry 1 at 1030.
  const size_t first = pdf.find('\n', xref + 7) + 1 + 20;  // past the free entry
  for (size_t i = 1; i < count; ++i) {
    const std::string entry = pdf.substr(first + (i - 1) * 20, 20);
    // An entry is 20 bytes: ten offset digits, then these ten. One of another width would shift
    // all later ones, so the check stops at the first mismatch.
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << "entry " << i;
    const size_t at = std::stoul(entry.substr(0, 10));
    const std::string head = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.compare(at, head.size(), head), 0) << "object " << i << " at " << at;
  }
}

TEST(HostileFixtures, PdfsAreWholeAndSmall) {
  hostile::BombShape onePage;
  onePage.pages = 1;
  struct Case {
    const char* name;
    std::string pdf;
    size_t maxBytes;
  };
  // The limits are ceilings. 256 KiB over 400 pages is about 655 bytes a page, which leaves no
  // room for a large image copied into each.
  const Case kCases[] = {
      {"shading crash", hostile::ShadingCrashPdf(), 2048},
      {"tint transform crash", hostile::TintTransformCrashPdf(), 2048},
      {"deep PostScript crash", hostile::DeepPostScriptCrashPdf(), 6144},
      {"sampled function stall", hostile::SampledFunctionStallPdf(), 2048},
      {"nested form bomb", hostile::NestedFormBombPdf(), 8192},
      {"one-page bomb", hostile::NestedFormBombPdf(onePage), 8192},
      {"repeated image", hostile::RepeatedImagePdf(), 4096},
      {"400 pages of one noise image", hostile::NoiseImagePagesPdf(400), 256u << 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(c.pdf.rfind("%PDF-1.7\n", 0), 0u);
    EXPECT_TRUE(c.pdf.ends_with("%%EOF\n"));
    EXPECT_LE(c.pdf.size(), c.maxBytes);
    expectExactXref(c.pdf);
  }
}

// The engine's own decoder reads back what the fixtures' LZW coder writes: runs (the nested
// PostScript), and varied bytes that pass every code width and the table's reset.
TEST(HostileFixtures, LzwDecodesBack) {
  std::string varied;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    // The alphabet grows by one letter every 5000 bytes: only 'a' at first, 'a' to 't' from byte
    // 95000, then one letter again from 100000. The fixed seed and wrapping 32-bit arithmetic
    // repeat the same bytes on each run.
    varied += static_cast<char>('a' + (x >> 16) % ((i / 5000) % 20 + 1));
  }
  // In a run each LZW code covers one byte more than the code before it, and 1 + 2 + ... + 254 =
  // 32385.
  const std::string kCases[] = {
      "", "a", "abababababab",
      std::string(32385, 'x'),  // 254 codes: the end code is the first one 10 bits wide
      std::string(1'000'000, '{') + "}}}", varied};
  for (const std::string& in : kCases) {
    SCOPED_TRACE(in.size());
    const std::string packed = hostile::detail::LzwEncode(in);
    auto out = doriziveze::core::LZWDecodeBytes(doriziveze::common::ByteView(packed), true,
                                                in.size() + 1);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(std::string(out->begin(), out->end()), in);
  }
  // About 1,414 codes cover a million equal bytes (1414 * 1415 / 2 = 1,000,405). At 11 bits or
  // fewer each, that is under 1,950 bytes.
  EXPECT_LT(hostile::detail::LzwEncode(std::string(1'000'000, '{')).size(), 2048u);
}

struct zipMember {
  std::string name, bytes;
  bool deflated = false;
};

// Lists the archive in directory order with each member unpacked. An entry that can't be opened is
// left out, so callers compare the number of members before they index.
std::vector<zipMember> readZip(const std::string& archive) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller: libzip reads straight from `archive`, which has to
  // live until zip_close.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  zip_t* za =
      src != nullptr ? zip_open_from_source(src, ZIP_CHECKCONS | ZIP_RDONLY, &err) : nullptr;
  std::vector<zipMember> out;
  EXPECT_NE(za, nullptr) << zip_error_strerror(&err);
  if (za == nullptr) {
    // A successful open hands the source to the archive, and zip_close frees it. Only after a
    // failed open is it still ours to free.
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    zipMember m{st.name, std::string(st.size, '\0'), st.comp_method == ZIP_CM_DEFLATE};
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr) << m.name;
    if (f == nullptr) continue;
    // Reading to the end makes libzip compare the CRC-32.
    EXPECT_EQ(zip_fread(f, m.bytes.data(), st.size), static_cast<zip_int64_t>(st.size)) << m.name;
    // The read above may stop once the buffer is full, without meeting the end. Asking for one
    // more byte gives 0 at a proper end, 1 if the member is longer than listed, and -1 on an error
    // such as a wrong checksum.
    char more;
    EXPECT_EQ(zip_fread(f, &more, 1), 0) << m.name << ": " << zip_strerror(za);
    zip_fclose(f);
    out.push_back(std::move(m));
  }
  zip_close(za);
  return out;
}

TEST(HostileFixtures, ZipReadsBackStoredAndDeflated) {
  std::string noise;
  // 151 is odd, so the 256 steps give 256 different bytes (7, 158, 53, ...). With no value
  // repeated, Deflate has nothing to shrink.
  for (int i = 0; i < 256; ++i) noise += static_cast<char>(i * 151 + 7);
  const std::vector<std::pair<std::string, std::string>> members = {
      {"bombs/bomb1.pdf", hostile::NestedFormBombPdf()}, {"empty.txt", ""}, {"noise.bin", noise}};
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    const std::string zip =
        hostile::ZipOf(members, deflate ? hostile::Deflate(hostile::ZlibDeflate) : nullptr);
    const auto got = readZip(zip);
    // Stops the test on a short list, since the checks below index members 0 and 2 directly.
    ASSERT_EQ(got.size(), members.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, members[i].first);
      EXPECT_EQ(got[i].bytes, members[i].second) << got[i].name;
    }
    // Only what shrinks is deflated.
    EXPECT_EQ(got[0].deflated, deflate);
    EXPECT_FALSE(got[2].deflated);
  }
}

// Passes the text through a temporary file because the reader takes a path. The process id in its
// name keeps test processes running side by side apart.
std::vector<cmd::MailMessage> readMbox(const std::string& mbox) {
  const std::string path =
      ::testing::TempDir() + "hostile_" + std::to_string(::getpid()) + ".mbox";
  // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
  // closed before it is read.
  std::ofstream(path, std::ios::binary) << mbox;
  std::vector<cmd::MailMessage> got;
  auto err = cmd::readMbox(path, [&](cmd::MailMessage&& m) { got.push_back(std::move(m)); });
  EXPECT_FALSE(err) << err->message;
  std::remove(path.c_str());
  return got;
}

// Counts lines that begin with "From ". The first line has no newline before it and is counted
// apart: "From a\n\nFrom b\n" gives 1 + 1 = 2. A quoted ">From " doesn't count.
size_t separatorLines(const std::string& mbox) {
  size_t n = mbox.rfind("From ", 0) == 0 ? 1 : 0;
  for (size_t at = 0; (at = mbox.find("\nFrom ", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST(HostileFixtures, MboxGivesBackEveryMessageWithItsPdf) {
  const std::string pdf = hostile::NestedFormBombPdf();
  const std::string mbox = hostile::MboxWithPdfAttachments(pdf, 100);
  EXPECT_EQ(separatorLines(mbox), 100u);
  const auto got = readMbox(mbox);
  ASSERT_EQ(got.size(), 100u);
  for (size_t i = 0; i < got.size(); ++i) {
    // Messages are numbered from 1, so got[0] has to be "Statement 1" and the order is checked as
    // well.
    const std::string n = std::to_string(i + 1);
    SCOPED_TRACE("message " + n);
    EXPECT_EQ(got[i].subject, "Statement " + n);
    EXPECT_NE(got[i].html.data.find("078-05-1120"), std::string::npos);
    ASSERT_EQ(got[i].attachments.size(), 1u);
    EXPECT_EQ(got[i].attachments[0].fileName, "statement-" + n + ".pdf");
    EXPECT_EQ(got[i].attachments[0].data, pdf);
  }
}

TEST(HostileFixtures, MboxQuotesBodyLinesThatWouldStartAMessage) {
  const std::string mbox = hostile::Mbox({{"one", "From here on\n<p>From the top</p>", {}},
                                          {"two", "<p>second</p>", {}}});
  EXPECT_EQ(separatorLines(mbox), 2u);
  const auto got = readMbox(mbox);
  ASSERT_EQ(got.size(), 2u);
  // The quote mark stays in the text read back. The second "From" follows a tag, so it doesn't
  // start a line and needs none.
  EXPECT_NE(got[0].html.data.find(">From here on"), std::string::npos) << got[0].html.data;
  EXPECT_EQ(got[1].subject, "two");
}

// The PNGs are whole: signature, chunks with their CRCs, a header of the size and depth asked
// for, and image data that inflates to each row behind a filter byte of 0.
TEST(HostileFixtures, PngsAreWholeAndSmall) {
  struct Case {
    const char* name;
    std::string png;
    uint32_t side;
    int depth;
    size_t maxBytes;
  };
  const Case kCases[] = {
      {"3000 noise", hostile::NoisePng(3000), 3000, 1, 8u << 10},
      {"6000 noise", hostile::NoisePng(6000), 6000, 1, 80u << 10},
      {"blank 2000", hostile::BlankPng(2000), 2000, 8, 8u << 10},
  };
  auto be32 = [](const std::string& s, size_t at) {
    uint32_t v = 0;
    // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and set all the
    // higher bits.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.png.rfind("\x89PNG\r\n\x1a\n", 0), 0u);
    EXPECT_LE(c.png.size(), c.maxBytes);
    std::vector<std::string> types;
    std::string idat;
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
    // CRC. IHDR at 8 with 13 data bytes has its CRC at 29, and the next chunk starts at 33.
    for (size_t at = 8; at + 12 <= c.png.size();) {
      const uint32_t len = be32(c.png, at);
      ASSERT_LE(at + 12 + len, c.png.size());
      const std::string body = c.png.substr(at + 4, 4 + len);
      // A chunk's CRC covers its type and data but not its length, which is why `body` begins at
      // the type.
      EXPECT_EQ(be32(c.png, at + 8 + len), hostile::Crc32(body));
      types.push_back(body.substr(0, 4));
      if (types.back() == "IHDR") {
        EXPECT_EQ(be32(body, 4), c.side);
        EXPECT_EQ(be32(body, 8), c.side);
        EXPECT_EQ(body[12], c.depth);
      }
      if (types.back() == "IDAT") idat += body.substr(4);
      at += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // At depth 1 a byte holds eight pixels. Both noise sides divide by 8, so no row ends in a
    // partial byte: 3000 pixels take 375.
    const size_t rowBytes = c.depth == 1 ? c.side / 8 : c.side;
    std::string raw((rowBytes + 1) * c.side, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written. Too much data fails
    // the call itself, too little fails the length check after it.
    uLongf got = raw.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &got,
                         reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
              Z_OK);
    ASSERT_EQ(got, raw.size());
    // Samples rows rather than comparing them all: for a side of 3000 these are 0, 997, 1994 and
    // 2991.
    for (uint32_t y = 0; y < c.side; y += 997) {
      EXPECT_EQ(raw[y * (rowBytes + 1)], '\0');
      const std::string row = raw.substr(y * (rowBytes + 1) + 1, rowBytes);
      EXPECT_EQ(row, c.depth == 1 ? hostile::detail::NoiseRow(static_cast<int>(c.side), static_cast<int>(y))
                                  : std::string(rowBytes, '\xFF'));
    }
  }
}

}  // namespace
