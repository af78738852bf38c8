/*
 * Feeds small programs to the CMap parser and checks the objects, the maps and the error texts
 * that come out. The tokenizer tests call parseObject directly, one object per call; the others go
 * through load, which runs a whole program and gives a finished CMap or an error. Programs that
 * must get past the codespace check start with kHead. The last tests cover input that ends early,
 * where what was read is kept, and input over the limits, where the whole load fails.
 */
#include "doriziveze/internal/cmap/cmap_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "doriziveze/common/byte_source.h"

namespace doriziveze::internal::cmap {
namespace {

using common::ByteView;

// A program with neither a codespace range nor a usecmap fails to load, so tests of other sections
// put this two-byte range in front.
const char* kHead = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";

// The program is passed as a view, and callers hand over temporary strings that are gone before
// they look at the map, so the returned CMap must not point into its source.
common::Result<std::shared_ptr<CMap>> load(const std::string& prog, bool simple = false,
                                           const common::Limits& limits = common::Limits::Default()) {
  return LoadCmapFromData(ByteView(prog), simple, limits);
}

// The marker keeps a code without an entry apart from a code that maps to the empty text.
std::string text(const CMap& cm, CharCode c) {
  auto [t, ok] = cm.CharcodeToUnicode(c);
  return ok ? t : "<none>";
}

TEST(CMapTokenizer, ReadsEachKindOfObject) {
  std::string prog = "/Na#41me (a\\(b\\)\\101\\7777) <41 4g2> [1 -2.5 /x] << /K (v) def /L 3 >> op +5 -.5 %c\n9";
  CMapParser p(ByteView(prog), common::Limits::Default());
  auto next = [&] {
    auto o = p.parseObject();
    // An ASSERT macro can only be used in a function returning void, so the lambda records the
    // failure and hands back an empty object instead of reading a failed result.
    EXPECT_TRUE(o) << o.error().message();
    return o ? *o : CMapObject{};
  };
  auto o = next();
  EXPECT_EQ(o.kind, CMapObjectKind::Name);
  // #41 is the hex escape for the byte 41, the letter A.
  EXPECT_EQ(o.text, "NaAme");
  o = next();
  EXPECT_EQ(o.kind, CMapObjectKind::String);
  // An octal escape takes at most three digits and keeps the low eight bits: \101 is A, and \7777
  // is octal 777, or 1FF, cut to FF, followed by a plain 7.
  EXPECT_EQ(o.text, "a(b)A\xFF" "7");
  o = next();
  EXPECT_EQ(o.kind, CMapObjectKind::HexString);
  EXPECT_EQ(o.text, "\x41\x42");  // "g" dropped: digits 4142
  o = next();
  ASSERT_EQ(o.kind, CMapObjectKind::Array);
  ASSERT_EQ(o.array.size(), 3u);
  EXPECT_EQ(o.array[0].ival, 1);
  EXPECT_EQ(o.array[1].fval, -2.5);
  o = next();
  ASSERT_EQ(o.kind, CMapObjectKind::Dict);
  ASSERT_EQ(o.dict.size(), 2u);
  EXPECT_EQ(o.dict[0].key, "K");
  EXPECT_EQ(o.dict[1].value.ival, 3);
  // A leading plus sign, or a minus sign straight before the point, does not start a number here:
  // both come back as operands with their text unchanged, while -2.5 in the array above is a real.
  for (const char* op : {"op", "+5", "-.5"}) {
    o = next();
    EXPECT_EQ(o.kind, CMapObjectKind::Operand);
    EXPECT_EQ(o.text, op);
  }
  // The last byte after white space is never read: the program ends before "9".
  auto end = p.parseObject();
  ASSERT_FALSE(end);
  EXPECT_TRUE(common::Is(end.error(), common::ErrEOF));
}

TEST(CMapTokenizer, NameBytesAboveAsciiBecomeTwoByteUtf8) {
  std::string prog = "/a\xE9 x";
  CMapParser p(ByteView(prog), common::Limits::Default());
  auto o = p.parseObject();
  ASSERT_TRUE(o);
  // Byte E9 is taken as the code point U+00E9, whose UTF-8 form is C3 A9, so the text of a name
  // can be longer than its source.
  EXPECT_EQ(o->text, "a\xC3\xA9");
}

TEST(CMapTokenizer, DeepNestingFailsWithTheLimitError) {
  // The first program opens 100000 arrays, the second 100000 dictionaries, each the value of key k
  // in the one around it. Parsing that recurses once per level would exhaust the stack, so the
  // nesting has to be stopped by a limit, even with the default limits used here.
  for (const std::string& open : {std::string(100000, '['), [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "<< /k ";
         return s;
       }()}) {
    auto r = load(kHead + open + " x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded)) << r.error().message();
  }
}

TEST(HexToRunes, DecodesDestinations) {
  struct Case {
    std::string hex;
    std::u32string want;
  } cases[] = {
      {"\x10", U"\x10"},  // <1>
      {"\x41", U"A"},
      {std::string("\x00\x41", 2), U"A"},
      {"\xD8\x3D\xDE\x00", U"\U0001F600"},
      {"\xD8\x3D", U"\uFFFD"},
      {std::string("\x00\x41\x00", 3), std::u32string(U"A\0", 2)},
      {"", U""},
  };
  // Two bytes make one UTF-16 unit, high byte first, and a single byte stands for itself. D83D
  // DE00 is a surrogate pair: 10000 + 3D * 400 + 200 = 1F600 in hex. Half a pair gives U+FFFD, and
  // the odd byte after 0041 gives a rune of its own.
  for (const auto& c : cases) EXPECT_EQ(hexToRunes(c.hex), c.want);
}

TEST(CMapParser, EntryEdgeCases) {
  struct Case {
    std::string prog;
    std::string name, version;
    int type;
  } cases[] = {
      {"/CMapName /Foo bar def /CMapVersion 10.006 def /CMapType 2 def", "Foo bar", "10.006000", 2},
      {"/CMapName /Foo def /CMapVersion 3 def", "Foo", "3", 0},
      {"/CMapVersion (1.0) def /CMapType def", "", "1.0", 0},
  };
  // A name split in two before def is joined with one space. A real version is written with six
  // decimals, an integer one without any, and a CMapType with no value before def leaves the type
  // at 0.
  for (const auto& c : cases) {
    auto r = load(kHead + c.prog + "\n");
    ASSERT_TRUE(r) << c.prog << ": " << r.error().message();
    EXPECT_EQ((*r)->Name(), c.name);
    EXPECT_EQ((*r)->Version(), c.version);
    EXPECT_EQ((*r)->Type(), c.type);
  }
}

TEST(CMapParser, SystemInfoInBothForms) {
  for (const char* si : {"/CIDSystemInfo 3 dict dup begin /Registry (Adobe) def /Ordering (Japan1) def "
                         "/Supplement 6 def end def",
                         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> def"}) {
    auto r = load(kHead + std::string(si) + "\n");
    ASSERT_TRUE(r) << si << ": " << r.error().message();
    // The supplement is padded to three digits, so 6 is written 006.
    EXPECT_EQ((*r)->SystemInfo().String(), "Adobe-Japan1-006");
  }
  // A supplement written as a real is refused even when its value is whole.
  auto bad = load(kHead + std::string("/CIDSystemInfo << /Registry (Adobe) /Ordering (J) /Supplement 6.0 >> def\n"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(common::Is(bad.error(), ErrBadCMap));
}

TEST(CMapParser, FailuresCarryTheirTexts) {
  struct Case {
    std::string prog;
    std::string message;
  } cases[] = {
      {std::string(kHead) + "1 beginbfchar <01> <0041> ) <02> <0042> endbfchar\n", "invalid operand (empty)"},
      {std::string(kHead) + "1 beginbfrange <0010> <0012> [<0041> <0042>] endbfrange\n", "bad cmap"},
      {std::string(kHead) + "1 beginbfrange <0010> <0011> [<0041> 5] endbfrange\n", "non-hex string in array"},
      {std::string(kHead) + "1 beginbfchar <01> foo endbfchar\n", "bad cmap"},
      {std::string(kHead) + "1 beginbfchar 1 <0041> endbfchar\n", "unexpected type"},
      {std::string(kHead) + "1 beginbfchar x <0041> endbfchar\n", "unexpected operand"},
      {std::string(kHead) + "/CMapName " + std::string(60, ' ') + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 def\n",
       "bad cmap"},
      {std::string(kHead) + "/CMapName /Foo", "EOF"},
      {std::string(kHead) + "(Foo) usecmap\n", "bad cmap"},
      {"usecmap " + std::string(kHead), "bad cmap"},
      {"1 begincodespacerange <8140> <84> endcodespacerange\n", "unequal number of bytes in range"},
      {"1 begincodespacerange <84> <80> endcodespacerange\n", "bad cmap"},
      {"1 begincodespacerange <80> 5 endcodespacerange\n", "non-hex high"},
      {"1 begincodespacerange foo\n", "unexpected operand"},
      {std::string(kHead) + "1 begincidrange <10> <0012> 3 endcidrange\n", "unequal number of bytes in range"},
      {std::string(kHead) + "1 begincidrange <12> <10> 3 endcidrange\n", "bad cmap"},
      {std::string(kHead) + "1 begincidrange x\n", "cid interval start must be a hex string"},
      {std::string(kHead) + "1 begincidrange <10> 5 3 endcidrange\n", "cid interval end must be a hex string"},
      {std::string(kHead) + "1 begincidrange <10> <12> (3) endcidrange\n", "cid start value must be an decimal number"},
      {std::string(kHead) + "1 begincidrange <10> <12> -3 endcidrange\n", "invalid cid start value"},
      {std::string(kHead) + "1 begincidchar <10> -3 endcidchar\n", "invalid cid start value"},
      {std::string(kHead) + "1 begincidchar <10> <11> endcidchar\n", "cid start value must be an decimal number"},
      {std::string(kHead) + "/CMapType foo def\n", "bad cmap"},
      {"1 beginbfchar <01> <0041> endbfchar\n", "bad cmap"},  // no codespace, no usecmap
      {"0 begincodespacerange\n", "bad cmap"},
  };
  // Some of the rules behind the cases: codes 0010 to 0012 are three and need three array
  // elements; both ends of a range need the same number of bytes and may not be reversed; usecmap
  // needs a name right before it, so a string or nothing at all fails.
  for (const auto& c : cases) {
    auto r = load(c.prog);
    ASSERT_FALSE(r) << c.prog;
    EXPECT_EQ(r.error().message(), c.message) << c.prog;
    // The text alone does not prove which error it is; callers test for ErrBadCMap with Is, so its
    // identity has to survive as well.
    if (c.message == "bad cmap") {
      EXPECT_TRUE(common::Is(r.error(), ErrBadCMap)) << c.prog;
    }
  }
}

TEST(CMapParser, SectionsReadTheirEntries) {
  std::string prog = std::string(kHead) +
                     "2 beginbfchar <0001> <1> <0002> /space endbfchar\n"
                     "1 beginbfrange <0010> <0012> <00FF> endbfrange\n"
                     "1 beginbfrange <0020> <0022> [<0041> <0042> <D83DDE00>] endbfrange\n"
                     "1 beginbfrange <0030> <0032> <D7FE> endbfrange\n"
                     "1 beginbfrange <0040> <0041> <> endbfrange\n"
                     "1 begincidrange <8140> <817E> 633 endcidrange\n"
                     "1 begincidchar <005C> 97 endcidchar\n"
                     "2 beginnotdefrange <00> <1f> 1 endnotdefrange\n"
                     "/Foo usecmap\n";
  auto r = load(prog);
  ASSERT_TRUE(r) << r.error().message();
  const CMap& cm = **r;
  struct Case {
    CharCode code;
    std::string text;
  } texts[] = {
      {1, "\x10"}, {2, "\xEF\xBF\xBD"}, {0x10, "\xC3\xBF"}, {0x11, "\xC4\x80"}, {0x12, "\xC4\x81"},
      {0x20, "A"}, {0x22, "\xF0\x9F\x98\x80"}, {0x30, "\xED\x9F\xBE"}, {0x31, "\xED\x9F\xBF"},
      {0x32, "\xEF\xBF\xBD"}, {0x40, ""}, {0x41, ""}, {0x42, "<none>"}, {0x13, "<none>"},
  };
  // The last rune counts up with the code: 0011 is one past 00FF and gives U+0100, and 0032 would
  // reach the surrogate D800, so it gives U+FFFD. The lone digit of <1> is padded to 10, and the
  // glyph name /space is not looked up but becomes U+FFFD.
  for (const auto& c : texts) EXPECT_EQ(text(cm, c.code), c.text) << std::hex << c.code;
  EXPECT_EQ(cm.CharcodeToCID(0x8140), std::make_pair(CharCode{633}, true));
  // 817E - 8140 is 3E, or 62, and 633 + 62 = 695.
  EXPECT_EQ(cm.CharcodeToCID(0x817E), std::make_pair(CharCode{695}, true));
  EXPECT_EQ(cm.CharcodeToCID(0x5C), std::make_pair(CharCode{97}, true));
  EXPECT_FALSE(cm.CharcodeToCID(0x10).second);  // notdef entries never reach the map
  // The load needs only the name of the base; joining the base itself is a separate step,
  // MergeUseCMap.
  EXPECT_EQ(cm.UseCMap(), "Foo");
}

TEST(CMapParser, EndOfDataInsideASectionKeepsWhatWasRead) {
  // The count promises two entries, but the data ends after the second code. The entry without a
  // destination is dropped and the load still succeeds.
  auto r = load("1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <01> <0041> <02>");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(text(**r, 1), "A");
  EXPECT_EQ(text(**r, 2), "<none>");
  // A codespace section cut off after its first range still gives that range.
  auto cut = load("2 begincodespacerange <00> <80> <8140>");
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(( *cut)->Codespaces().size(), 1u);
  // An empty codespace section is accepted here because the usecmap names a base that can bring
  // the ranges.
  auto none = load("0 begincodespacerange endcodespacerange /Foo usecmap x");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE((*none)->Codespaces().empty());
}

TEST(CMapParser, EntriesOverTheLimitFailTheLoad) {
  std::string prog = kHead;
  prog += "beginbfchar\n";
  // All entries map the same code, so a limit on distinct codes would never be reached: repeats
  // have to count too.
  for (int i = 0; i < 70000; ++i) prog += "<0041> <0041>\n";
  prog += "endbfchar\n";
  auto r = load(prog, false, common::Limits::Fuzzing());
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded));
  // The same program loads under the default limits, so the failure above comes from the limits
  // and not from the missing count before beginbfchar.
  EXPECT_TRUE(load(prog));
  // Loose objects cost memory too: elements of arrays and dictionaries count.
  std::string loose = std::string(kHead) + "[";
  for (int i = 0; i < 70000; ++i) loose += "0 ";
  loose += "]\n";
  auto l = load(loose, false, common::Limits::Fuzzing());
  ASSERT_FALSE(l);
  EXPECT_TRUE(common::Is(l.error(), common::ErrLimitExceeded));
}

}  // namespace
}  // namespace doriziveze::internal::cmap
