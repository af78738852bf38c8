// Cross-reference loading, repair and lookup, on hand-written files and damaged copies.
#include <gtest/gtest.h>

#include "doriziveze/core/stream_encoder.h"
#include "pdf_builder.h"

namespace doriziveze::core {
namespace {

using testing::BuildPdf;
using testing::Inner;
using testing::Open;
using testing::MoveEntry;
using testing::Replace;

// Small PDF files are built in memory, damaged at chosen bytes, opened, and then asked for objects
// by number. BuildPdf also gives the offsets it wrote, so a test can send one entry elsewhere with
// MoveEntry or swap text with Replace before Open reads the copy. Lookups on one parser share its
// table, its object cache and its single top-down rebuild, so the order of the expectations inside
// a test is part of what it checks. Element i of a body list, like this one, is object i + 1, and
// so is element i of the offsets.
const std::vector<std::string> kObjects = {
    "<</Type /Catalog /Pages 2 0 R>>",
    "<</Type /Pages /Kids [3 0 R] /Count 1>>",
    "<</Type /Page /Parent 2 0 R /Contents 4 0 R>>",
    "<</Length 13>>\nstream\nBT (hi) Tj ET\nendstream",
};

// Flattens the three outcomes of a lookup into one string, so that a table row can hold any of
// them as its expected text. The prefixes keep them apart: a failure starts with "error: " and a
// stream with "stream ". For a stream only the data is shown, so a test that cares about its
// dictionary must read Dict itself.
std::string lookupText(PdfParser& p, std::int64_t n) {
  auto o = p.LookupByNumber(n);
  if (!o) return "error: " + o.error().message();
  if (auto s = As<PdfObjectStream>(*o)) return "stream " + common::ToString(s->Stream);
  return Inner(*o)->WriteString();
}

TEST(Xref, OpensAndLooksUp) {
  auto b = BuildPdf(kObjects, "/Root 1 0 R");
  auto p = Open(b.bytes);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->GetXrefType(), XrefTypeTableEntry);
  EXPECT_EQ((*p)->GetObjectNums(), (std::vector<std::int64_t>{1, 2, 3, 4}));
  // Four objects plus entry 0 make /Size 5.
  EXPECT_EQ((*p)->GetTrailer()->WriteString(), "<</Size 5/Root 1 0 R>>");
  EXPECT_EQ(lookupText(**p, 3), "<</Type /Page/Parent 2 0 R/Contents 4 0 R>>");
  EXPECT_EQ(lookupText(**p, 4), "stream BT (hi) Tj ET");
  // A number the table does not have is a successful lookup of the null object, not an error.
  // Later tests use "null" to show that an entry is gone.
  EXPECT_EQ(lookupText(**p, 99), "null");
  // The same number gives the identical object, and the generation is not compared.
  auto a1 = (*p)->LookupByNumber(2);
  auto a2 = (*p)->LookupByReference(PdfObjectReference(p->get(), 2, 1));
  ASSERT_TRUE(a1 && a2);
  EXPECT_EQ(a1->get(), a2->get());
  auto enc = (*p)->IsEncrypted();
  ASSERT_TRUE(enc);
  EXPECT_FALSE(*enc);
  auto rights = (*p)->CheckAccessRights("");
  ASSERT_TRUE(rights);
  EXPECT_TRUE(rights->allowed);
  EXPECT_EQ(rights->permissions, kAllPermissions);
  // IsEncrypted has already run above and answered false, and Decrypt still gives this error, so
  // the message also covers a plain file.
  EXPECT_EQ((*p)->Decrypt("").error().message(), "check encryption first");
  auto types = (*p)->Inspect();
  ASSERT_TRUE(types);
  // Objects are counted by their /Type. Object 4, the content stream, has none, so four objects
  // give three counts.
  EXPECT_EQ(*types, (std::map<std::string, int>{{"Catalog", 1}, {"Page", 1}, {"Pages", 1}}));
}

TEST(Xref, DamagedFiles) {
  // Padding puts more than the 1000 bytes the locate repair reads before the table.
  std::vector<std::string> objs = kObjects;
  objs.push_back("(" + std::string(1500, 'p') + ")");
  auto b = BuildPdf(objs, "/Root 1 0 R");
  const std::string& good = b.bytes;
  // The keyword and its number are matched together, so the replacements below change where
  // startxref points and leave the rest of the file as it was.
  std::string sx = "startxref\n" + std::to_string(b.xrefStart);
  struct Case {
    const char* name;
    std::string bytes;
    const char* obj3;  // lookupText of object 3, or the opening error
  };
  // The table keeps page.c_str(), so this string must outlive the loop and stay unchanged.
  const std::string page = "<</Type /Page/Parent 2 0 R/Contents 4 0 R>>";
  std::string shifted = good;
  // Every offset 3 bytes off: the first lookup rebuilds the table from the object headers.
  for (auto off : b.offsets) shifted = testing::MoveEntry(shifted, off, off + 3);
  // Rows that expect the page text are damage that opening or the first lookup gets over; the
  // others must stop the opening with the given message. The two "junk before header" rows move
  // the whole file, so each offset written in it is too small by the length of the junk, for
  // example by 100 bytes.
  const Case kCases[] = {
      {"intact", good, page.c_str()},
      {"trailing junk", good + std::string(3000, 'j'), page.c_str()},
      {"junk before header", std::string(100, 'x') + good, page.c_str()},
      {"startxref past the end", Replace(good, sx, "startxref\n999999"), page.c_str()},
      {"startxref before keyword", Replace(good, sx, "startxref\n" + std::to_string(b.xrefStart - 10)),
       page.c_str()},
      {"startxref into data", Replace(good, sx, "startxref\n" + std::to_string(b.offsets[3] + 30)), page.c_str()},
      {"wrong offsets", shifted, page.c_str()},
      {"missing marker", Replace(good, "%%EOF", "%%XXX"), "EOF not found"},
      {"no startxref", Replace(good, "startxref", "startxxxx"), "startxref not found"},
      {"truncated", good.substr(0, good.size() / 2), "EOF not found"},
      {"trailer on keyword line", Replace(good, "trailer\n<<", "trailer <<"), page.c_str()},
      {"eof before trailer", Replace(good, "trailer\n", "%%EOF\n\n"), "end of file - trailer not found"},
      {"split subsection header", Replace(good, "0 6\n", "0\n6\n"), page.c_str()},
      {"subsection header on the xref line, junk before header",
       "junk\n\n" + Replace(good, "xref\n0 6", "xref 0 6"), page.c_str()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = Open(c.bytes);
    // One column serves both outcomes without hiding a wrong one. A file that opens against
    // expectation gives the page text or a string starting with "error: ", which differs from the
    // bare opening message, and a file that unexpectedly fails gives a message that is not the
    // page text.
    if (!p) {
      EXPECT_EQ(p.error().message(), c.obj3);
      continue;
    }
    EXPECT_EQ(lookupText(**p, 3), c.obj3);
  }
}

TEST(Xref, TopDownRebuildRunsOncePerDocument) {
  // Object 2's entry sent into the middle of object 1, so its lookup rebuilds the table from
  // the headers; object 3 is then broken in two ways.
  auto b = BuildPdf(kObjects, "/Root 1 0 R");
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* obj3;
  };
  // Each replacement has the length of what it replaces, 7 bytes in the first row and 10 in the
  // second, so the offsets recorded by BuildPdf still hold for the damaged copy.
  const Case kCases[] = {
      // No header: the rebuilt table has no entry for 3.
      {"header gone", "3 0 obj", "3 0 ob_", "null"},
      // A header with a broken body: the second failure may not rebuild again.
      {"body broken", "3 0 obj\n<<", "3 0 obj\n) ", "error: repair failed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = Open(MoveEntry(Replace(b.bytes, c.from, c.to), b.offsets[1], b.offsets[0] + 3));
    ASSERT_TRUE(p);
    // This lookup must come first, since it uses up the one top-down rebuild. Object 3 is then
    // looked up in the rebuilt table, with no second rebuild to fall back on.
    EXPECT_EQ(lookupText(**p, 2), "<</Type /Pages/Kids [3 0 R]/Count 1>>");
    EXPECT_EQ(lookupText(**p, 3), c.obj3);
  }
}

TEST(Xref, MisnumberedEntryRebuildsByLookup) {
  std::vector<std::string> objs = kObjects;
  // The strings are only labels and do not follow the numbers: this one is object 5, "(six)" is
  // object 6 and "(seventh)" is object 7.
  objs.push_back("(seven)");
  objs.push_back("(six)");
  objs.push_back("(seventh)");
  auto b = BuildPdf(objs, "/Root 1 0 R");
  // Object 4 itself stays in the file under its own header. That it still ends up as null shows
  // that this rebuild follows what the entries point at and does not search for headers.
  auto p = Open(MoveEntry(b.bytes, b.offsets[3], b.offsets[6]));
  ASSERT_TRUE(p);
  // Entry 4 holds object 7; after the rebuild 4 has no entry and 7 is where it says.
  EXPECT_EQ(lookupText(**p, 4), "null");
  EXPECT_EQ(lookupText(**p, 7), "(seventh)");
}

TEST(Xref, ManyEntriesAtOneOffsetReadItOnce) {
  // Thousands of entries naming one large stream: each lookup must not read it again.
  std::vector<std::string> objs = {"<</Length 200000>>\nstream\n" + std::string(200000, 'x') + "\nendstream"};
  auto b = BuildPdf(objs);
  std::string table = "xref\n0 3001\n0000000000 65535 f \n";
  char line[32];
  // An entry is 20 bytes: ten digits, a space, five digits, a space, the letter, a space and the
  // newline. The buffer of 32 holds that and the terminating zero.
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", b.offsets[0]);
  for (int i = 0; i < 3000; ++i) table += line;
  // The new table starts at the byte where the old one did, so the old xrefStart is still the
  // right value for startxref.
  std::string bytes = b.bytes.substr(0, b.xrefStart) + table + "trailer\n<</Size 3001>>\nstartxref\n" +
                      std::to_string(b.xrefStart) + "\n%%EOF\n";
  auto p = Open(bytes);
  ASSERT_TRUE(p);
  // Object 1 is looked up first, while its entry is right, so that the pointer can be compared
  // after the table has been re-keyed.
  auto first = (*p)->LookupByNumber(1);
  ASSERT_TRUE(first);
  for (auto n : (*p)->GetObjectNums()) {
    auto o = (*p)->LookupByNumber(n);
    // Numbers that lose their entry on the way must still give a successful lookup. Reading the
    // stream afresh for each of the 3000 entries would come to 600 million bytes.
    ASSERT_TRUE(o);
  }
  // Entry 2 named object 1: the rebuild by lookup re-keyed the table to the one object.
  EXPECT_EQ((*p)->GetObjectNums(), (std::vector<std::int64_t>{1}));
  // The same pointer as before the loop shows that re-keying kept the object already read.
  EXPECT_EQ((*p)->LookupByNumber(1)->get(), first->get());
}

TEST(Xref, StreamLengths) {
  struct Case {
    const char* name;
    std::vector<std::string> objs;
    const char* want;
  };
  // The second row needs an object after the stream, as the wrong length is noticed because it
  // runs past that object. The corrected data reaches up to endstream and so keeps the line break
  // before it.
  const Case kCases[] = {
      {"indirect length", {"<</Length 2 0 R>>\nstream\nabcd\nendstream", "4"}, "stream abcd"},
      {"length past next object is corrected",
       {"<</Length 500>>\nstream\nabcd\nendstream", "(x)"},
       "stream abcd\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = Open(BuildPdf(c.objs).bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(lookupText(**p, 1), c.want);
  }
  // A corrected length replaces /Length in the dictionary.
  auto p = Open(BuildPdf({"<</Length 500>>\nstream\nabcd\nendstream", "(x)"}).bytes);
  ASSERT_TRUE(p);
  auto s = (*p)->LookupByNumber(1);
  ASSERT_TRUE(s);
  // The five bytes are "abcd" and the newline before endstream.
  EXPECT_EQ(As<PdfObjectStream>(*s)->Dict->WriteString(), "<</Length 5>>");
  // A /Length naming its own stream: the nested parse of the length object meets the guard.
  auto self = BuildPdf({"<</Length 1 0 R>>\nstream\nabcd\nendstream"});
  auto q = Open(self.bytes);
  ASSERT_TRUE(q);
  (*q)->SetFileOffset(static_cast<std::int64_t>(self.offsets[0]));
  // The parse starts directly at object 1's header, at the offset set just above. No lookup stands
  // in between, so the guard's own message arrives and not the result of a repair.
  auto o = (*q)->ParseIndirectObject();
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "illegal recursive loop");
}

TEST(Xref, FailedLengthResolutionDoesNotPoisonLaterStreams) {
  // Both streams name object 3 as their length; object 3's entry points at garbage and its
  // only header is broken, so resolving it fails. The second stream must give that failure
  // again, not a recursion error left over from the first.
  auto b = BuildPdf({"<</Length 3 0 R>>\nstream\nabcd\nendstream", "<</Length 3 0 R>>\nstream\nabcd\nendstream",
                     ") broken"});
  auto p = Open(MoveEntry(b.bytes, b.offsets[2], b.offsets[2] + 2));
  ASSERT_TRUE(p);
  std::string first = lookupText(**p, 1);
  // Both lookups must go through the same parser, because a guard left set by the first failure
  // would live there. A freshly opened file would hide it.
  std::string second = lookupText(**p, 2);
  // Searching backwards from position 0 can only match at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ(first.rfind("error:", 0), 0u) << first;
  EXPECT_NE(second, "error: illegal recursive loop");
}

TEST(Xref, PrevChainLoopsEnd) {
  // The table's offset is known only after building, so /Prev 0 holds the place and is replaced
  // below. The trailer comes after the table, so the longer number does not move the table that
  // /Prev and startxref name.
  auto b = BuildPdf(kObjects, "/Root 1 0 R /Prev " + std::string("0"));
  std::string bytes = Replace(b.bytes, "/Prev 0", "/Prev " + std::to_string(b.xrefStart));
  // The only section now names itself as its predecessor. Opening has to notice that it was read
  // already, or it would never return.
  auto p = Open(bytes);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(lookupText(**p, 1), "<</Type /Catalog/Pages 2 0 R>>");
  // A /Prev that is a name and not a number does not stop the file from opening.
  auto named = Open(Replace(b.bytes, "/Prev 0", "/Prev /X"));
  ASSERT_TRUE(named);
}

TEST(Xref, TableEntryRules) {
  std::string pdf = "%PDF-1.4\n1 0 obj 7 endobj\n";
  // The header line "%PDF-1.4" and its newline take 9 bytes, so entry 1 is right. Entry 2 is
  // marked in use but points at byte 1, inside that header line, and is left out of the table.
  std::string xref = "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000001 00000 n \n";
  std::size_t at = pdf.size();
  pdf += xref + "trailer <</Size 3>>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
  auto p = Open(pdf);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)->GetObjectNums(), (std::vector<std::int64_t>{1}));
  // Without its "0 3" line the table starts with an entry where a subsection header belongs. The
  // removed bytes lie after the xref keyword, so startxref still finds it and the error comes from
  // the table itself.
  auto bad = Open(Replace(pdf, "xref\n0 3\n", "xref\n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "xref invalid format");
}

// An xref stream file: objects 1..n, then the xref stream object n+1 with raw (unfiltered)
// rows and the given dictionary entries.
std::string xrefStreamPdf(const std::vector<std::string>& bodies, const std::string& dictExtra,
                          const std::string& rows) {
  std::string pdf = "%PDF-1.5\n";
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  // Taken before the xref stream object is appended, so startxref names that object's header. Such
  // a file has no trailer keyword; the stream's dictionary does that work, which is why dictExtra
  // carries /Size and /Root.
  std::size_t at = pdf.size();
  pdf += std::to_string(bodies.size() + 1) + " 0 obj\n<</Type /XRef " + dictExtra + " /Length " +
         std::to_string(rows.size()) + ">>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
         std::to_string(at) + "\n%%EOF\n";
  return pdf;
}

// Packs one row for /W [1 2 1], the middle field with its high byte first: 300 becomes the bytes 1
// and 44. Offsets must stay below 65536, as higher bits are dropped. The brace list keeps zero
// bytes, which a C string would end at.
std::string row(int type, std::uint32_t f2, int f3) {
  return std::string{static_cast<char>(type), static_cast<char>(f2 >> 8), static_cast<char>(f2 & 0xFF),
                     static_cast<char>(f3)};
}

TEST(XrefStream, RowsAndErrors) {
  std::string rows = row(0, 0, 0) + row(1, 9, 0) + row(1, 28, 0);
  auto good = xrefStreamPdf({"(one)", "(two)"}, "/Size 3 /W [1 2 1]", rows);
  auto p = Open(good);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->GetXrefType(), XrefTypeObjectStream);
  EXPECT_EQ(lookupText(**p, 2), "(two)");
  struct Case {
    const char* name;
    std::string dict;
    std::string rows;
    const char* error;
  };
  // The full data is three rows of 4 bytes. Cutting it at 9 leaves two rows and one stray byte,
  // and /Index [0 1] announces one row where three follow.
  const Case kCases[] = {
      {"size over cap", "/Size 8388608 /W [1 2 1]", rows, "range check error"},
      {"partial row", "/Size 2 /W [1 2 1]", rows.substr(0, 9), "slice index b out of bounds"},
      {"two widths", "/Size 3 /W [1 2]", rows, "unsupported xref stm len(W) != 3"},
      {"odd index", "/Size 3 /W [1 2 1] /Index [0]", rows, "range check error"},
      {"rows and index disagree", "/Size 3 /W [1 2 1] /Index [0 1]", rows, "xref stm num entries != len(indices)"},
      {"size missing", "/W [1 2 1]", rows, "missing Size from xref stm"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bad = Open(xrefStreamPdf({"(one)", "(two)"}, c.dict, c.rows));
    // These errors must end the opening; no repair may turn them into a file that opens.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), c.error);
  }
  // One row more than /Size: the number /Size is appended.
  auto extra = Open(xrefStreamPdf({"(one)", "(two)"}, "/Size 2 /W [1 2 1]", rows));
  ASSERT_TRUE(extra) << extra.error().message();
  EXPECT_EQ(lookupText(**extra, 2), "(two)");
  // /W [0 2 0]: every row is type 1, generation 0.
  std::string short_rows = std::string("\0\0", 2) + std::string("\0\x09", 2) + std::string("\0\x1c", 2);
  auto w0 = Open(xrefStreamPdf({"(one)", "(two)"}, "/Size 3 /W [0 2 0]", short_rows));
  ASSERT_TRUE(w0) << w0.error().message();
  EXPECT_EQ(lookupText(**w0, 1), "(one)");
}

TEST(ObjectStream, MembersAndErrors) {
  // Object 3 is an object stream holding objects 1 and 2; object 4 the xref stream.
  std::string members = "1 0 2 6 (one) (two)";
  std::string osBody = "<</Type /ObjStm /N 2 /First 8 /Length " + std::to_string(members.size()) +
                       ">>\nstream\n" + members + "\nendstream";
  auto build = [&](const std::string& body, const std::string& extraRows, const std::string& size) {
    std::string pdf = "%PDF-1.5\n";
    std::size_t osAt = pdf.size();
    pdf += "3 0 obj\n" + body + "\nendobj\n";
    std::size_t at = pdf.size();
    // A type 2 row names the object stream and the index in it, so objects 1 and 2 are members 0
    // and 1 of stream 3. Object 3 itself needs a type 1 row with its file offset.
    std::string rows = row(0, 0, 0) + row(2, 3, 0) + row(2, 3, 1) + row(1, static_cast<std::uint32_t>(osAt), 0) + extraRows;
    pdf += "4 0 obj\n<</Type /XRef /Size " + size + " /W [1 2 1] /Length " + std::to_string(rows.size()) +
           ">>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return pdf;
  };
  auto p = Open(build(osBody, "", "4"));
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(lookupText(**p, 1), "(one)");
  EXPECT_EQ(lookupText(**p, 2), "(two)");
  auto io = (*p)->LookupByNumber(2);
  EXPECT_EQ(As<PdfIndirectObject>(*io)->GenerationNumber, 0);
  struct Case {
    const char* name;
    std::string body;
    std::string extra;
    std::string size;
    std::int64_t obj;
    const char* want;
  };
  std::string lowerType = Replace(osBody, "/ObjStm", "/objstm");
  // The faulty rows still open, and the error appears only when the object is looked up. The last
  // three add an object 5 that claims to be in itself, in a stream 9 that has no entry, and at
  // index 2 of a stream that lists two members.
  const Case kCases[] = {
      {"lower-case type", lowerType, "", "4", 2, "(two)"},
      {"no type", Replace(osBody, "/Type /ObjStm", "             "), "", "4", 1, "error: object stream missing Type"},
      {"indirect N", Replace(osBody, "/N 2", "/N 9 0 R"), "", "4", 1, "error: invalid N in stream dictionary"},
      {"self", osBody, row(2, 5, 0), "6", 5, "error: xref circular reference"},
      {"stream without entry", osBody, row(2, 9, 0), "6", 5, "error: os belongs to a non cross referenced object"},
      {"not listed", osBody, row(2, 3, 2), "6", 5, "error: object 5 not in object stream 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Rows are numbered by position, so a free row must fill number 4 before the added row can be
    // number 5. That is why these cases use /Size 6.
    std::string extra = c.extra.empty() ? "" : row(0, 0, 0) + c.extra;  // object 4 is the xref stream
    auto q = Open(build(c.body, extra, c.size));
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_EQ(lookupText(**q, c.obj), c.want);
  }
}

TEST(Xref, BrokenPrevChainFallsBackToAScan) {
  // An update (objects 5, 6) whose /Prev lands in padding; the catalog and pages live only in
  // the older section, inside object stream 3, so the scan must read the older xref stream 4.
  std::string members = "1 0 2 32 <</Type /Catalog /Pages 2 0 R>> <</Type /Pages /Kids [] /Count 0>>";
  // The header line takes bytes 0 to 8 and the spaces bytes 9 to 48, so /Prev 20 points at blanks.
  // Object 3 starts at byte 50.
  std::string pdf = "%PDF-1.5\n" + std::string(40, ' ') + "\n";
  const std::uint32_t osAt = static_cast<std::uint32_t>(pdf.size());
  pdf += "3 0 obj\n<</Type /ObjStm /N 2 /First 9 /Length " + std::to_string(members.size()) + ">>\nstream\n" +
         members + "\nendstream\nendobj\n";
  auto xrefStream = [&pdf](int num, const std::string& rows, const std::string& extra) {
    std::size_t at = pdf.size();
    pdf += std::to_string(num) + " 0 obj\n<</Type /XRef /W [1 2 1] " + extra + " /Length " +
           std::to_string(rows.size()) + ">>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" +
           std::to_string(at) + "\n%%EOF\n";
    return static_cast<std::uint32_t>(at);
  };
  std::uint32_t oldAt = xrefStream(4, row(0, 0, 0) + row(2, 3, 0) + row(2, 3, 1) + row(1, osAt, 0), "/Size 4 /Root 1 0 R");
  const std::uint32_t updAt = static_cast<std::uint32_t>(pdf.size());
  pdf += "5 0 obj\n(update)\nendobj\n";
  const std::uint32_t newAt = static_cast<std::uint32_t>(pdf.size());
  // /Index [5 2] gives the two rows the numbers 5 and 6. Row 6 is the xref stream's own entry, and
  // newAt is right for it only because nothing is appended between taking it and this call.
  xrefStream(6, row(1, updAt, 0) + row(1, newAt, 0), "/Size 7 /Index [5 2] /Root 1 0 R /Prev 20");
  ASSERT_GT(oldAt, 0u);
  auto p = Open(pdf);
  ASSERT_TRUE(p) << p.error().message();
  // Objects 1 and 2 have no header of their own in the file, so a search for headers alone would
  // give null for both.
  EXPECT_EQ(lookupText(**p, 1), "<</Type /Catalog/Pages 2 0 R>>");
  EXPECT_EQ(lookupText(**p, 2), "<</Type /Pages/Kids []/Count 0>>");
  EXPECT_EQ(lookupText(**p, 5), "(update)");
}

TEST(Encryption, EncryptedFileSaysSoAndHandsOutNothingPlain) {
  // The 64 hex digits of /O and of /U stand for 32 bytes each. The test never supplies a password,
  // so their content does not matter.
  std::vector<std::string> objs = {"<</Type /Catalog>>", "(secret)",
                                   "<</Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" +
                                       std::string(64, 'b') + "> /P -4>>"};
  auto p = Open(BuildPdf(objs, "/Root 1 0 R /Encrypt 3 0 R").bytes);
  ASSERT_TRUE(p);
  auto enc = (*p)->IsEncrypted();
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_TRUE(*enc);
  ASSERT_NE((*p)->GetCrypter(), nullptr);
  // The encryption dictionary itself is plain; other objects are not handed out as plain,
  // neither on the first lookup nor from the cache afterwards.
  EXPECT_EQ(lookupText(**p, 3).rfind("<</Filter /Standard", 0), 0u);
  std::string first = lookupText(**p, 2);
  // The exact answer is left open, an error or some other text; it just may not be the plain
  // string.
  EXPECT_NE(first, "(secret)");
  EXPECT_EQ(lookupText(**p, 2), first);
  PdfObjectReference ref(p->get(), 2, 0);
  // A second way to the same object, which must not get round the rule. Failing is acceptable
  // here, so only a successful result is looked at.
  auto r = (*p)->resolveReference(ref);
  if (r) {
    EXPECT_NE(Inner(r->first)->WriteString(), "(secret)");
  }

  struct Case {
    const char* name;
    std::string encrypt;
    std::vector<std::string> objs;
    const char* error;  // "" for not encrypted
  };
  const Case kCases[] = {
      {"null", "/Encrypt null", {"1"}, ""},
      {"integer", "/Encrypt 3", {"1"}, "unsupported type: non-dictionary object"},
      {"indirect integer", "/Encrypt 1 0 R", {"1"}, "trailer Encrypt object non dictionary"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto q = Open(BuildPdf(c.objs, c.encrypt).bytes);
    // A bad /Encrypt value does not stop the opening; IsEncrypted is where it is reported.
    ASSERT_TRUE(q);
    auto e = (*q)->IsEncrypted();
    if (*c.error == '\0') {
      ASSERT_TRUE(e);
      EXPECT_FALSE(*e);
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message(), c.error);
    }
  }
}

TEST(Resolve, UnwrapsOnceAndRestoresThePosition) {
  // Object 2 consists of a reference to itself. One unwrapping yields another reference, which is
  // an error, so Resolve cannot run in circles here.
  auto p = Open(BuildPdf({"7", "2 0 R"}).bytes);
  ASSERT_TRUE(p);
  (*p)->SetFileOffset(5);
  auto ref1 = std::make_shared<PdfObjectReference>(p->get(), 1, 0);
  auto r = (*p)->Resolve(ref1);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->WriteString(), "7");
  // Reading object 1 moves the position in the file, and Resolve has to put it back for a caller
  // that is in the middle of parsing.
  EXPECT_EQ((*p)->GetFileOffset(), 5);
  auto ref2 = std::make_shared<PdfObjectReference>(p->get(), 2, 0);
  auto r2 = (*p)->Resolve(ref2);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(), "multi depth trace pointer to pointer");
}

}  // namespace
}  // namespace doriziveze::core
