#include "strutil/quote.h"

#include <gtest/gtest.h>

#include "escape_cases.h"

namespace strutil {
namespace {

TEST(Quote, GoStyle) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {"\x01", "\"\\x01\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", "\"bad\\xff\""},
      {"\xe2\x80\x8b", "\"\\u200b\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// Names made to drive a terminal, and ordinary names that must come back as they are.
TEST(Escape, EscapesWhatDrivesATerminalAndLeavesOrdinaryTextAlone) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case kCases[] = {
      {"plain path", "/home/me/Documents/notes.txt", "/home/me/Documents/notes.txt"},
      {"quotes and backslashes stay", "a \"b\" c\\d 'e'", "a \"b\" c\\d 'e'"},
      {"accents, CJK and emoji stay", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"no-break and ideographic spaces stay", "a\xc2\xa0" "b\xe3\x80\x80" "c", "a\xc2\xa0" "b\xe3\x80\x80" "c"},
      {"a joiner between two emoji is shown", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9",
       "\xf0\x9f\x91\xa8\\u200d\xf0\x9f\x91\xa9"},
      {"a real replacement character stays", "bad\xef\xbf\xbd.txt", "bad\xef\xbf\xbd.txt"},
      {"title", "x\x1b]0;owned\x07.txt", "x\\x1b]0;owned\\a.txt"},
      {"clipboard", "\x1b]52;c;cm0gLXJmIH4=\x07", "\\x1b]52;c;cm0gLXJmIH4=\\a"},
      {"clear and hide", "\x1b[2J\x1b[H\x1b[8m", "\\x1b[2J\\x1b[H\\x1b[8m"},
      {"link", "\x1b]8;;http://x.example/\x1b\\a\x1b]8;;\x1b\\", "\\x1b]8;;http://x.example/\\x1b\\a\\x1b]8;;\\x1b\\"},
      {"overwrites", "safe\rEVIL\b\b", "safe\\rEVIL\\b\\b"},
      {"forged line", "a\n2026/12/17 00:00:00 scan.cpp:1: done", "a\\n2026/12/17 00:00:00 scan.cpp:1: done"},
      {"tab, vertical tab, form feed, nul, DEL", std::string("\t\v\f\0\x7f", 5), "\\t\\v\\f\\x00\\x7f"},
      {"C1 controls", "\xc2\x85\xc2\x9b" "2J\xc2\x9d", "\\u0085\\u009b" "2J\\u009d"},
      {"bidi overrides and embeddings", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
       "\\u202a\\u202b\\u202c\\u202d\\u202e"},
      {"bidi isolates and marks", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c",
       "\\u2066\\u2067\\u2068\\u2069\\u200e\\u200f\\u061c"},
      {"reversed extension", "invoice\xe2\x80\xae" "fdp.exe", "invoice\\u202efdp.exe"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028" "b\\u2029"},
      {"invalid bytes, among them an 8-bit CSI", "bad\xff\xfe\x9b" "2J", "bad\\xff\\xfe\\x9b" "2J"},
      {"cut sequence", "end\xe2\x82", "end\\xe2\\x82"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape(c.in), c.want);
    EXPECT_EQ(Escape(c.want), c.want) << "escaping twice changes nothing";
  }
}

TEST(Escape, TerminalControlsAreExactlyTheControlBidiAndSeparatorRunes) {
  struct Case {
    char32_t r;
    bool control;
  };
  static const Case kCases[] = {
      {0x00, true},    {0x09, true},    {0x1F, true},    {0x20, false},   {0x7E, false},
      {0x7F, true},    {0x80, true},    {0x9F, true},    {0xA0, false},   {0x061B, false},
      {0x061C, true},  {0x200D, false}, {0x200E, true},  {0x200F, true},  {0x2027, false},
      {0x2028, true},  {0x2029, true},  {0x202A, true},  {0x202E, true},  {0x202F, false},
      {0x2065, false}, {0x2066, true},  {0x2069, true},  {0x206A, false}, {0xFFFD, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(IsTerminalControl(c.r), c.control);
  }
  // No rune of the escape set survives either escaper (every rune, a block at a time; a mark
  // alone is never escaped, so a fresh set asks only about the rest).
  for (char32_t block = 0; block <= 0x10FFFF; block += 0x1000) {
    std::string text;
    for (char32_t r = block; r < block + 0x1000; ++r) {
      if (r < 0xD800 || r > 0xDFFF) AppendUtf8(text, r);
    }
    for (const std::string& out : {Escape(text), Quote(text)}) {
      for (char32_t got : ToRunes(out)) {
        if (EscapeSet().Escapes(got)) FAIL() << "rune " << static_cast<unsigned>(got) << " comes out raw";
      }
    }
  }
}

// The one set as the report, the viewer, the log and the error lines show it (through Escape and
// Quote); the JSON's test checks the same table.
TEST(EscapeSet, HiddenRunesAreEscapedAndOrdinaryTextIsNot) {
  for (const auto& c : escapecases::HiddenRunes()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape("a" + c.text + ".txt"), "a" + c.escaped + ".txt");
    EXPECT_EQ(Quote("a" + c.text + ".txt"), "\"a" + c.escaped + ".txt\"");
    EXPECT_EQ(Escape(c.escaped), c.escaped) << "escaping twice changes nothing";
  }
  for (const auto& c : escapecases::OrdinaryTexts()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Escape(c.text), c.text);
    EXPECT_EQ(Quote(c.text), "\"" + c.text + "\"");
  }
}

TEST(EscapeSet, APileOfMarksShowsItsFirstEightAndEscapesTheRest) {
  using escapecases::Acutes;
  std::string escaped;
  for (int i = 0; i < 1992; ++i) escaped += "\\u0301";
  EXPECT_EQ(Escape("x" + Acutes(2000) + "y"), "x" + Acutes(8) + escaped + "y");
  // Every other rune ends a run: the next letter's marks count from one again, and so do the
  // marks after an escaped rune or an invalid byte.
  EXPECT_EQ(Escape("x" + Acutes(9) + "\x1b" + Acutes(9) + "\xff" + Acutes(8)),
            "x" + Acutes(8) + "\\u0301\\x1b" + Acutes(8) + "\\u0301\\xff" + Acutes(8));
  // A mark of another kind (enclosing, spacing) counts as one of the run.
  EXPECT_EQ(Escape("x" + Acutes(8) + "\xe2\x83\x9d"), "x" + Acutes(8) + "\\u20dd");
}

// Line by line: the line ends stay, and as typed the tab stops and a CR LF's carriage return
// too; every other control is escaped as Escape does.
TEST(Escape, LinesKeepTheirEndsAndAsTypedTheirTabs) {
  struct Case {
    const char* text;
    const char* plain;
    const char* typed;
  };
  const Case kCases[] = {
      {"", "", ""},
      {"a\nb\n", "a\nb\n", "a\nb\n"},
      {"a\tb", "a\\tb", "a\tb"},
      {"a\r\nb", "a\\r\nb", "a\r\nb"},
      {"a\rb\n\r", "a\\rb\n\\r", "a\\rb\n\\r"},  // a carriage return of no line end
      {"\x1b]0;t\x07\n\n", "\\x1b]0;t\\a\n\n", "\\x1b]0;t\\a\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EscapeLines(c.text, false), c.plain);
    EXPECT_EQ(EscapeLines(c.text, true), c.typed);
  }
}

TEST(Runes, InvalidBytesAreOneReplacementEach) {
  auto r = ToRunes("a\xff\xfe" "b\xe2\x82");
  EXPECT_EQ(r, (std::u32string{U'a', 0xFFFD, 0xFFFD, U'b', 0xFFFD, 0xFFFD}));
  EXPECT_EQ(ValidUtf8("x\xc3"), "x\xef\xbf\xbd");
  EXPECT_EQ(FromRunes(U"\u00e9z"), "\xc3\xa9z");
}

TEST(Utf16, BothByteOrdersPairsAndBrokenUnits) {
  const std::string kFffd = "\xef\xbf\xbd";
  struct Case {
    const char* name;
    std::string le;  // little-endian units; the big-endian form is derived by swapping pairs
    std::string want;
  };
  const Case kCases[] = {
      {"ascii", std::string("a\0b\0", 4), "ab"},
      {"two-byte and three-byte runes", std::string("\xe9\0\xac\x20", 4), "\xc3\xa9\xe2\x82\xac"},
      {"surrogate pair", std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
      {"lone high surrogate then a letter", std::string("\x3d\xd8x\0", 4), kFffd + "x"},
      {"lone low surrogate", std::string("\x00\xdez\0", 4), kFffd + "z"},
      {"high surrogate at the end", std::string("z\0\x3d\xd8", 4), "z" + kFffd},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(c.le, false), c.want);
    std::string be = c.le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(Utf16ToUtf8(be, true), c.want);
  }
  EXPECT_EQ(Utf16ToUtf8(std::string("a\0b", 3), false), "a" + kFffd);  // odd last byte
}

TEST(Lower, SimpleMapping) {
  EXPECT_EQ(ToLower("HeLLo ÉCOLE"), "hello école");
  EXPECT_EQ(ToLower("\xff" "A"), "\xef\xbf\xbd" "a");
}

}  // namespace
}  // namespace strutil
