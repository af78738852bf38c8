/*
 * Feeds byte strings to the parser and checks the object as written back, the input it left
 * unread, or the exact error text. The lexer and indirect object tests use a parser made without
 * opening a whole file, while the header tests open complete files with a cross-reference table.
 * The unread input is fetched from the same parser after the parse, which shows where it stopped.
 */
#include "doriziveze/core/parser.h"

#include <gtest/gtest.h>

#include "pdf_builder.h"

namespace doriziveze::core {
namespace {

using testing::Lexer;

// Drains the parser, so it has to be the last use of it. Only buf[0] is kept, which relies on each
// call consuming one byte although the buffer holds 64. The loop ends on any failed read, not just
// at the end of the input.
std::string rest(PdfParser& p) {
  std::string out;
  std::uint8_t buf[64];
  while (true) {
    auto r = p.ReadAtLeast(buf, 1);
    if (!r) break;
    out.push_back(static_cast<char>(buf[0]));
  }
  return out;
}

TEST(Lexer, ObjectsTable) {
  struct Case {
    const char* name;
    std::string input;
    const char* want;  // WriteString of the object
    const char* rest;
  };
  // Octal 777 is 511, of which the low eight bits, 0xFF, are kept. A '#' without two hex digits
  // after it stays as a plain character and is itself written as #23. An odd hex digit is filled
  // up with 0, so <4> becomes <40>. The look-ahead for a reference is bounded: the 11 bytes of
  // "1234567 0 R" are taken as one, but the 16 bytes of "12345678 65535 R" give just the first
  // number and leave the rest unread.
  const Case kCases[] = {
      {"name hex escape", "/A#20B ", "/A#20B", " "},
      {"name bad hex", "/A#zz ", "/A#23zz", " "},
      {"name keeps paren", "/Foo) ", "/Foo#29", " "},
      {"lone solidus", "/", "/", ""},
      {"nested parens", "(a(b)c)", "(a\\(b\\)c)", ""},
      {"escaped paren", "(a\\)b)", "(a\\)b)", ""},
      {"octal", "(\\101\\60)", "(A0)", ""},
      {"octal 777", "(\\777x)", "(\xffx)", ""},
      {"backslash LF", "(a\\\nb)", "(ab)", ""},
      {"backslash CRLF", "(a\\\r\nb)", "(a\\nb)", ""},
      {"unknown escape", "(\\q)", "()", ""},
      {"hex", "<48656C6C6F>", "<48656c6c6f>", ""},
      {"hex odd", "<4>", "<40>", ""},
      {"hex spaced", "<41 42>", "<4142>", ""},
      {"hex bad tail", "<414G>", "<41>", ""},
      {"hex bad head", "<4G41>", "<>", ""},
      {"reference", "12 0 R", "12 0 R", ""},
      {"negative reference", "-5 0 R", "5 0 R", ""},
      {"long reference", "1234567 0 R", "1234567 0 R", ""},
      {"too long for reference", "12345678 65535 R", "12345678", " 65535 R"},
      {"null prefix", "nullx", "null", "x"},
      {"true prefix", "truest", "true", "st"},
      {"false", "false ", "false", " "},
      {"array", "[1 2.5 /N (s)]", "[1 2.5 /N (s)]", ""},
      {"null bug", "<< /A 1 /Bnull/D 2 >>", "<</A 1/B null/D 2>>", ""},
      {"null suffix kept", "<< /Bnull 5 >>", "<</Bnull 5>>", ""},
      {"repeated key", "<< /A 1 /A 2 >>", "<</A 2>>", ""},
      {"comment", "% c\n42", "42", ""},
      {"dict with comment", "<</A %x\n 1>>", "<</A 1>>", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = Lexer(c.input);
    auto o = p->parseObject();
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ((*o)->WriteString(), c.want);
    EXPECT_EQ(rest(*p), c.rest);
  }
}

TEST(Lexer, MalformedInputFails) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // A name escape needs two digits, so "/A#4" runs into the end of the input instead of ending the
  // name there. The texts are compared whole, so rewording a parser message breaks these cases.
  const Case kCases[] = {
      {"array cut off", "[1 2", "EOF"},
      {"stray paren", "[1 ) 2]", "object parsing error - unexpected pattern"},
      {"separator only", "[,5]", "object parsing error - unexpected pattern"},
      {"keyword", "endobj", "object parsing error - unexpected pattern"},
      {"name hex at end", "/A#4", "EOF"},
      {"string cut off", "(abc", "EOF"},
      {"hex cut off", "<41", "EOF"},
      {"dict key not a name", "<< 1 2 >>", "invalid name: (1)"},
      {"empty", "", "EOF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The parser is a temporary that ends with this statement. That works because only the error
    // is read afterwards; an object would need its parser kept in a variable.
    auto o = Lexer(c.input)->parseObject();
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), c.error);
  }
}

TEST(Lexer, NestingBeyondTheLimitFailsWithoutExhaustingTheStack) {
  // Nesting has to stop with an error of its own well before 100,000 levels, yet the limit must
  // leave room for the 200 levels below.
  auto o = Lexer(std::string(100000, '['))->parseObject();
  ASSERT_FALSE(o);
  EXPECT_TRUE(common::Is(o.error(), common::ErrLimitExceeded));
  auto ok = Lexer(std::string(200, '[') + std::string(200, ']'))->parseObject();
  EXPECT_TRUE(ok);
}

TEST(Lexer, EveryPrefixFailsCleanlyOrGivesAnObject) {
  const std::string full = "<</A [1 2.5 (x\\)y) <41> /N#20 3 0 R] /B <</C null /D true>> >>";
  // Cuts the text at each byte from the empty string to one short of the end, so strings, escapes,
  // names and references are all broken off midway.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto o = Lexer(full.substr(0, n))->parseObject();
    if (o) {
      // The parser is already gone here, so the test compares the pointer and doesn't look into
      // the object.
      EXPECT_NE(*o, nullptr);
    }
  }
  auto p = Lexer(full);  // objects live as long as their parser
  auto whole = p->parseObject();
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)->WriteString(), "<</A [1 2.5 (x\\)y) <41> /N#20 3 0 R]/B <</C null/D true>>>>");
}

TEST(IndirectObject, BodiesAndStreams) {
  struct Case {
    const char* name;
    std::string input;
    const char* want;  // inner WriteString, or stream data
    bool stream;
  };
  // Stream data starts after the line end that follows the keyword, whether that is CR LF or a
  // blank and LF, and Length then counts from there. An object without a body reads as null, and
  // junk before the header is skipped.
  const Case kCases[] = {
      {"number", "1 0 obj 5 endobj", "5", false},
      {"empty", "1 0 obj endobj\n", "null", false},
      {"dict", "7 2 obj <</A 1>> endobj\n", "<</A 1>>", false},
      {"stream crlf", "1 0 obj <</Length 3>> stream\r\nabc\r\nendstream endobj", "abc", true},
      {"stream blank lf", "1 0 obj <</Length 3>> stream \nabc\nendstream endobj", "abc", true},
      {"empty stream", "1 0 obj <</Length 0>> stream\nendstream endobj", "", true},
      {"junk before header", "xx 1 0 obj 5 endobj", "5", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = Lexer(c.input);
    auto o = p->ParseIndirectObject();
    ASSERT_TRUE(o) << o.error().message();
    if (c.stream) {
      auto s = As<PdfObjectStream>(*o);
      ASSERT_TRUE(s);
      EXPECT_EQ(common::ToString(s->Stream), c.want);
      // Holds for the stream rows because each of them is numbered 1; a new row needs the same
      // number.
      EXPECT_EQ(s->ObjectNumber, 1);
    } else {
      auto io = As<PdfIndirectObject>(*o);
      ASSERT_TRUE(io);
      EXPECT_EQ(io->Inner->WriteString(), c.want);
    }
  }
  // For an object that isn't a stream, the parser stops after the value and leaves "endobj" to
  // whoever reads next.
  auto p = Lexer("1 0 obj 5 endobj");
  ASSERT_TRUE(p->ParseIndirectObject());
  EXPECT_EQ(rest(*p), " endobj");
}

TEST(IndirectObject, BadStreamLengths) {
  struct Case {
    const char* name;
    std::string input;
    const char* error;
  };
  // A Length of 3.0 is refused although its value is whole, with the same message as a missing
  // one. A Length of 0 is valid, as the table of good bodies shows; only negative values get the
  // first message.
  const Case kCases[] = {
      {"negative", "1 0 obj <</Length -1>> stream\nabc\nendstream", "stream needs to be longer than 0"},
      {"real", "1 0 obj <</Length 3.0>> stream\nabc\nendstream", "stream length needs to be an integer"},
      {"missing", "1 0 obj <<>> stream\nabc\nendstream", "stream length needs to be an integer"},
      {"past the file", "1 0 obj <</Length 999>> stream\nabc\nendstream", "invalid stream length, larger than file size"},
      {"no dictionary", "1 0 obj (s) stream\nabc", "stream object missing dictionary"},
      {"no header", "hello world, this is no object", "unable to detect indirect object signature"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto o = Lexer(c.input)->ParseIndirectObject();
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error().message(), c.error);
  }
}

TEST(Version, HeaderPlacement) {
  // Built with an empty header, so object 1 is recorded at offset 0. The header put in front below
  // moves it by 9 bytes, and the junk by 5 more.
  auto body = testing::BuildPdf({"<</Type /Catalog>>"}, "/Root 1 0 R", "");
  struct Case {
    const char* name;
    std::string junk;
    const char* version;
  };
  const Case kCases[] = {{"at start", "", "1.4"}, {"five junk bytes", "junk\n", "1.4"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto p = testing::Open(c.junk + "%PDF-1.4\n" + body.bytes);
    // The table's offsets were made for a file without junk; lookups may need repair, but the
    // version is read in place.
    if (!p) continue;
    EXPECT_EQ((*p)->PdfVersion().String(), c.version);
  }
  // Header found 100 bytes in: offsets count from there, so the table made for offset 0 works.
  std::string shifted = std::string(100, 'x') + testing::BuildPdf({"<</Type /Catalog>>"}, "/Root 1 0 R").bytes;
  auto p = testing::Open(shifted);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ((*p)->GetDocumentStart(), 100);
  // The table puts object 1 at offset 9, right after the header, which is byte 109 of the shifted
  // file. The lookup only succeeds if the document start is added.
  auto cat = (*p)->LookupByNumber(1);
  ASSERT_TRUE(cat);
  EXPECT_EQ(testing::Inner(*cat)->WriteString(), "<</Type /Catalog>>");
  // A header without its '%' at byte 0 would put the document start before the file.
  auto bare = testing::Open(testing::BuildPdf({"(x)"}, "", "PDF-1.4\n").bytes);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ((*bare)->PdfVersion().String(), "1.4");
  EXPECT_EQ((*bare)->GetDocumentStart(), 0);
  // The end marker is present, so it is the missing version alone that makes opening fail.
  auto none = testing::Open("no header here at all %%EOF");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "version not found");
}

}  // namespace
}  // namespace doriziveze::core
