/*
 * Loads CMaps from small programs and checks what they answer: how bytes split into codes, which
 * CID and text a code maps to, which code the reverse look-ups give, and what the writer puts out.
 * mustLoad builds the map under test, hex writes codes for generated programs, and body cuts the
 * mapping sections out of a written one. Ranges stay single records inside a CMap, so one test
 * compares them with maps filled code by code, and another uses ranges too large to expand. The
 * merge test shows that reverse look-ups begin to answer once a base with codespaces has been
 * joined.
 */
#include "doriziveze/internal/cmap/cmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::internal::cmap {
namespace {

using common::ByteView;

// Gives null after recording a failure and does not stop the test, so a caller that goes on to use
// the map has to assert on it. The message is streamed only on failure, which keeps error() from
// being called on a good result.
std::shared_ptr<CMap> mustLoad(const std::string& prog, bool simple = false) {
  auto r = LoadCmapFromData(ByteView(prog), simple);
  EXPECT_TRUE(r) << r.error().message() << "\n" << prog;
  return r ? *r : nullptr;
}

// Writes the high byte first with leading zeros, so 1F in two bytes gives <001f>. The number of
// digits matters, because the parser takes the byte length of a code from it.
std::string hex(CharCode v, int bytes) {
  std::string s = "<";
  for (int i = bytes - 1; i >= 0; --i) s += fmt::format("{:02x}", (v >> (8 * i)) & 0xFF);
  return s + ">";
}

TEST(CMapSplit, CodesByCodespaceRanges) {
  struct Case {
    std::string ranges;
    std::string bytes;
    std::vector<CharCode> codes;
    bool ok;
  } cases[] = {
      {"<00> <80> <8140> <9FFC>", "\x81\x40\x41", {0x8140, 0x41}, true},
      {"<0000> <FFFF>", "\x12\x34\x56", {0x1234, 0x56}, true},
      {"<0000> <FFFF>", "\x41", {0x41}, true},
      {"<00> <80>", "\x41\x90\x41", {0x41}, false},
      {"<00> <80> <8140> <9FFC>", "", {}, true},
      {"<00000000> <FFFFFFFF>", "\x01\x02\x03\x04\x05", {0x01020304, 0x05}, true},
      {"<00> <40> <41> <7F> <30> <90> <A0> <A0>", "\x7F\x90\xA0\x95", {0x7F, 0x90, 0xA0}, false},
      // Byte by byte: 8240 is numerically inside <8130> <FE39> but its second byte is not.
      {"<8130> <FE39>", "\x82\x31\x82\x40", {0x8231}, false},
      {"<00> <80> <8140> <FEFE> <81308130> <FE39FE39>", "\x82\x34\xBC\x38\x81\x40",
       {0x8234BC38, 0x8140}, true},
      {"<8140> <FEFE> <81308130> <FE39FE39>", "\x82\x34\x81\x30", {0x82348130}, true},
      // A code cut short by the end of the string is still compared as one number.
      {"<8140> <FEFE>", "\x82", {}, false},
      {"<0000> <FEFE>", "\x82", {0x82}, true},
  };
  for (const auto& c : cases) {
    int n = 0;
    for (char ch : c.ranges) n += ch == '<';
    // Each range has two bounds, so half the opening brackets is the count the section needs.
    auto cm = mustLoad(fmt::format("{} begincodespacerange {} endcodespacerange\n", n / 2, c.ranges));
    ASSERT_TRUE(cm);
    auto [codes, ok] = cm->BytesToCharcodes(ByteView(c.bytes));
    // Splitting stops at the first bytes no range takes: 41 90 41 against <00> <80> keeps the 41
    // before them, drops the rest and reports false.
    EXPECT_EQ(ok, c.ok) << c.ranges;
    // Where ranges of two lengths compete, the bytes decide: 82 34 is numerically inside <8140>
    // <FEFE>, but 34 is below 40, so the code runs on to four bytes and 82 34 81 30 is one code.
    EXPECT_EQ(codes, c.codes) << c.ranges;
  }
  // A simple CMap takes every byte as one code and does not ask the ranges: 81 is accepted
  // although <0000> <0001> does not hold it.
  auto simple = mustLoad("1 begincodespacerange <0000> <0001> endcodespacerange\n", true);
  auto [codes, ok] = simple->BytesToCharcodes(ByteView(std::string("\x81\x40\x41")));
  EXPECT_TRUE(ok);
  EXPECT_EQ(codes, (std::vector<CharCode>{0x81, 0x40, 0x41}));
}

// 8080 lies, as a number, in every range <kk00> <(FF-k)7F>, and byte by byte in none of them:
// up to kMaxRangesTried of them it is refused; past them it is compared as a number, so a
// CMap of a million such ranges costs each code a bounded walk.
TEST(CMapSplit, ManyOverlappingRangesBoundTheByteTest) {
  for (std::size_t n : {CMap::kMaxRangesTried, CMap::kMaxRangesTried + 1}) {
    SCOPED_TRACE(n);
    std::string ranges;
    for (std::size_t k = 0; k < n; ++k) {
      ranges += hex(static_cast<CharCode>(k << 8), 2) + " " + hex(static_cast<CharCode>((0xFF - k) << 8 | 0x7F), 2) + "\n";
    }
    auto cm = mustLoad(fmt::format("{} begincodespacerange\n{}endcodespacerange\n", n, ranges));
    ASSERT_TRUE(cm);
    // 807F passes both kinds of test, its second byte being exactly the upper bound 7F, while 8080
    // is one past it. The first code therefore comes back for both counts, and only the second
    // tells them apart.
    auto [codes, ok] = cm->BytesToCharcodes(ByteView(std::string("\x80\x7F\x80\x80")));
    EXPECT_EQ(ok, n > CMap::kMaxRangesTried);
    const std::vector<CharCode> want = n > CMap::kMaxRangesTried ? std::vector<CharCode>{0x807F, 0x8080}
                                                                 : std::vector<CharCode>{0x807F};
    EXPECT_EQ(codes, want);
  }
}

// Builds random programs of overlapping ranges and singles and checks every code against a
// map filled code by code in program order, and the reverse look-ups against the smallest code.
TEST(CMapRanges, AnswerWhatTheExpansionAnswers) {
  // The fixed seed builds the same programs on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::map<CharCode, CharCode> cids;
    std::map<CharCode, std::u32string> texts;
    std::string prog = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    for (int s = 0; s < 12; ++s) {
      int kind = static_cast<int>(rng() % 4);
      // Codes run from 0 to at most 199 + 39 = 238. Twelve sections in so small a space overlap
      // often, and the check up to 259 also meets codes without an entry.
      CharCode lo = rng() % 200, hi = lo + rng() % 40;
      if (kind == 0) {
        CharCode cid = rng() % 300;
        prog += fmt::format("1 begincidrange {} {} {} endcidrange\n", hex(lo, 2), hex(hi, 2), cid);
        // Plain assignment lets a later section replace an earlier one, which is the rule the
        // ranges have to reproduce when they overlap.
        for (CharCode c = lo; c <= hi; ++c) cids[c] = cid + (c - lo);
      } else if (kind == 1) {
        CharCode cid = rng() % 300;
        prog += fmt::format("1 begincidchar {} {} endcidchar\n", hex(lo, 2), cid);
        cids[lo] = cid;
      } else if (kind == 2) {
        // Prefixes repeat and starts cluster, so texts collide across records.
        char32_t first = 0x40 + rng() % 60;
        bool two = rng() % 2;
        std::u32string dst = two ? std::u32string{U'x', first} : std::u32string{first};
        prog += fmt::format("1 beginbfrange {} {} <{}{:04x}> endbfrange\n", hex(lo, 2), hex(hi, 2),
                            two ? "0078" : "", static_cast<unsigned>(first));
        for (CharCode c = lo; c <= hi; ++c) {
          texts[c] = dst;
          // Only the last rune counts up, the x before it stays. The highest value is 40 + 3B + 27
          // = A2 in hex, so no surrogate comes up here.
          dst.back()++;
        }
      } else {
        char32_t r = 0x40 + rng() % 60;
        prog += fmt::format("1 beginbfchar {} <{:04x}> endbfchar\n", hex(lo, 2), static_cast<unsigned>(r));
        texts[lo] = std::u32string{r};
      }
    }
    auto cm = mustLoad(prog);
    ASSERT_TRUE(cm);
    std::map<CharCode, CharCode> cidToCode;
    std::map<std::u32string, CharCode> textToCode;
    for (CharCode c = 0; c < 260; ++c) {
      auto want = cids.find(c);
      auto got = cm->CharcodeToCID(c);
      ASSERT_EQ(got.second, want != cids.end()) << c << "\n" << prog;
      if (got.second) {
        ASSERT_EQ(got.first, want->second) << c << "\n" << prog;
      }
      auto wt = texts.find(c);
      auto gt = cm->CharcodeToUnicode(c);
      ASSERT_EQ(gt.second, wt != texts.end()) << c << "\n" << prog;
      if (gt.second) {
        ASSERT_EQ(gt.first, strutils::EncodeUTF8(wt->second)) << c << "\n" << prog;
      }
      // emplace leaves an existing key alone and c rises, so the smallest code is kept for each
      // CID and each text. Entries replaced by a later section are no longer in cids or texts and
      // so cannot be found in reverse either.
      if (want != cids.end()) cidToCode.emplace(want->second, c);
      if (wt != texts.end()) textToCode.emplace(wt->second, c);
    }
    // The highest CID a program can give is 299 + 39 = 338, so the loop sees them all and some
    // that must be missing.
    for (CharCode cid = 0; cid < 360; ++cid) {
      auto want = cidToCode.find(cid);
      auto got = cm->CIDToCharcode(cid);
      ASSERT_EQ(got.second, want != cidToCode.end()) << cid << "\n" << prog;
      if (got.second) {
        ASSERT_EQ(got.first, want->second) << cid << "\n" << prog;
      }
    }
    for (const auto& [t, code] : textToCode) {
      // What StringToCID gives is compared with the character code the text belongs to, not with a
      // value from cids.
      auto got = cm->StringToCID(strutils::EncodeUTF8(t));
      ASSERT_TRUE(got.second);
      ASSERT_EQ(got.first, code) << strutils::EncodeUTF8(t) << "\n" << prog;
    }
    // U+4E00 lies above every rune the programs can produce, so it must not be found.
    EXPECT_FALSE(cm->StringToCID("\xE4\xB8\x80").second);
  }
}

TEST(CMapRanges, WholeCodeSpaceRangesStayOneRecord) {
  auto cm = mustLoad(
      "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n"
      "1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange\n"
      "1 begincidrange <00000000> <FFFFFFFF> 5 endcidrange\n");
  ASSERT_TRUE(cm);
  // Each range covers 2^32 codes; one record apiece and under 1024 bytes of heap show that nothing
  // is expanded code by code.
  EXPECT_EQ(cm->TextRanges().size(), 1u);
  EXPECT_EQ(cm->CIDRanges().size(), 1u);
  EXPECT_LT(cm->HeapBytes(), 1024u);
  // 41 + 10 is 51 in hex, the letter Q.
  EXPECT_EQ(cm->CharcodeToUnicode(0x10).first, "Q");
  // Texts do not wrap as CIDs do: a rune past the last valid code point gives U+FFFD.
  EXPECT_EQ(cm->CharcodeToUnicode(0xFFFFFFFF), std::make_pair(std::string("\xEF\xBF\xBD"), true));
  EXPECT_EQ(cm->StringToCID("A"), std::make_pair(CharCode{0}, true));
  // Several codes give U+FFFD, and the smallest wins. That is where the runes reach the first
  // surrogate, D800 - 41 = D7BF, well before the code FFBC that maps to U+FFFD itself.
  EXPECT_EQ(cm->StringToCID("\xEF\xBF\xBD"), std::make_pair(CharCode{0xD800 - 0x41}, true));
  // CIDs wrap modulo 2^32, so CID 4 is reached from the last code, CID 5 from the first.
  EXPECT_EQ(cm->CharcodeToCID(0xFFFFFFFF), std::make_pair(CharCode{4}, true));
  EXPECT_EQ(cm->CIDToCharcode(4), std::make_pair(CharCode{0xFFFFFFFF}, true));
  EXPECT_EQ(cm->CIDToCharcode(5), std::make_pair(CharCode{0}, true));
  // The count is one more than 32 bits can hold, so it has to be a 64-bit value.
  EXPECT_EQ(cm->UnicodeCodeCount(), std::uint64_t{1} << 32);
}

TEST(CMapRanges, EmptyDestinationMapsToTheEmptyText) {
  auto cm = mustLoad(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0010> <0020> <> endbfrange\n");
  ASSERT_TRUE(cm);
  EXPECT_EQ(cm->CharcodeToUnicode(0x15), std::make_pair(std::string(), true));
  EXPECT_EQ(cm->StringToCID(""), std::make_pair(CharCode{0x10}, true));
}

TEST(CMapLoad, UsecmapWithoutCodespaceIsAStub) {
  auto stub = mustLoad("/Base usecmap 1 begincidrange <8140> <8141> 7 endcidrange\n");
  ASSERT_TRUE(stub);
  EXPECT_TRUE(stub->Codespaces().empty());
  EXPECT_EQ(stub->CharcodeToCID(0x8141).first, 8u);
  EXPECT_FALSE(stub->CIDToCharcode(8).second);  // no reverse maps for a stub

  auto base = mustLoad(
      "2 begincodespacerange <8140> <9FFC> <00> <80> endcodespacerange\n"
      "1 begincidrange <8140> <8150> 100 endcidrange\n");
  ASSERT_TRUE(base);
  // The merge changes the stub in place: it takes over the codespaces, fills in the codes the stub
  // does not map itself, and from then on the reverse look-ups answer.
  ASSERT_TRUE(MergeUseCMap(*stub, *base));
  EXPECT_EQ(stub->CharcodeToCID(0x8140).first, 7u);  // the nearer CMap wins
  // 8142 is not in the stub's own range, so it comes from the base: 100 + 2.
  EXPECT_EQ(stub->CharcodeToCID(0x8142).first, 102u);
  ASSERT_EQ(stub->Codespaces().size(), 2u);
  EXPECT_EQ(stub->Codespaces()[0].Low, 0u);  // sorted by Low
  EXPECT_EQ(stub->CIDToCharcode(102).first, 0x8142u);
  EXPECT_EQ(stub->CIDToCharcode(7).first, 0x8140u);
  EXPECT_FALSE(stub->CIDToCharcode(100).second);  // the base's 0x8140 lost to the CMap's own
}

TEST(CIDSystemInfoRecord, FromADictionary) {
  auto d = core::MakeDict();
  d->Set("Registry", core::MakeString("Adobe"));
  d->Set("Ordering", core::MakeString("Japan1"));
  d->Set("Supplement", core::MakeInteger(6));
  auto r = NewCIDSystemInfo(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->String(), "Adobe-Japan1-006");
  // A real is a type error here even when whole. The program parser refuses it as well, but with
  // ErrBadCMap.
  d->Set("Supplement", core::MakeFloat(6.0));
  auto bad = NewCIDSystemInfo(d);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(common::Is(bad.error(), core::ErrTypeError));
  EXPECT_FALSE(NewCIDSystemInfo(core::MakeName("x")));
}

TEST(ToUnicodeCMap, IsATwoByteIdentityStyleMap) {
  auto cm = NewToUnicodeCMap({{0x41, U'A'}, {0x42, 0xD800}});
  EXPECT_EQ(cm->Name(), "Adobe-Identity-UCS");
  EXPECT_EQ(cm->Type(), 2);
  // The explicit length is needed because the first byte is zero and would end a plain C string.
  auto [codes, ok] = cm->BytesToCharcodes(ByteView(std::string("\x00\x41", 2)));
  EXPECT_TRUE(ok);
  EXPECT_EQ(codes, std::vector<CharCode>{0x41});
  EXPECT_EQ(cm->StringToCID("A"), std::make_pair(CharCode{0x41}, true));
  // D800 is a lone surrogate and has no UTF-8 form, so U+FFFD takes its place.
  EXPECT_EQ(cm->CharcodeToUnicode(0x42).first, "\xEF\xBF\xBD");
}

// Gives the text between the codespace section and endcmap. Both markers have to match the
// writer's layout to the last newline, so a change to that layout must be made here too.
std::string body(const CMap& cm) {
  auto b = cm.Bytes();
  std::string s(b.begin(), b.end());
  const std::string head = "<FFFF>\nendcodespacerange\n\n";
  const std::string tail = "\nendcmap\n";
  auto from = s.find(head) + head.size();
  return s.substr(from, s.rfind(tail) - from);
}

TEST(CMapWriter, WritesRunsAndBlocks) {
  std::unordered_map<CharCode, char32_t> ascii;
  for (CharCode c = 0x20; c <= 0x7E; ++c) ascii[c] = c;
  // The source map has no order, so a single range shows that codes are sorted before neighbours
  // are joined.
  EXPECT_EQ(body(*NewToUnicodeCMap(ascii)), "1 beginbfrange\n<0020><007e> <0020>\nendbfrange");

  std::unordered_map<CharCode, char32_t> scattered;
  // Codes two apart are never neighbours, so all 250 stay single entries, written in blocks of at
  // most 100: 100, 100 and 50.
  for (CharCode c = 0; c < 250; ++c) scattered[c * 2] = 0x4E00 + c * 7;
  std::string b = body(*NewToUnicodeCMap(scattered));
  EXPECT_EQ(b.find("100 beginbfchar"), 0u);
  EXPECT_NE(b.find("endbfchar\n100 beginbfchar"), std::string::npos);
  EXPECT_NE(b.find("endbfchar\n50 beginbfchar"), std::string::npos);

  auto two = mustLoad(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0001> <00610062> <0002> <00780063> endbfchar\n"
      "1 beginbfrange <00010000> <00010001> <D83DDE00> endbfrange\n");
  // Codes 1 and 2 end in 0062 and 0063, which count up, but their first runes differ, so they may
  // not become a range. The rune beyond FFFF is written as its surrogate pair.
  EXPECT_EQ(body(*two), "2 beginbfchar\n<0001> <00610062>\n<0002> <00780063>\nendbfchar\n"
                        "1 beginbfrange\n<10000><10001> <d83dde00>\nendbfrange");

  auto empty = NewToUnicodeCMap({});
  auto bytes = empty->Bytes();
  std::string prog(bytes.begin(), bytes.end());
  EXPECT_EQ(prog.rfind("\n/CIDInit /ProcSet findresource begin\n", 0), 0u);
  EXPECT_NE(prog.find("endcodespacerange\n\n\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n"),
            std::string::npos);
  EXPECT_EQ(empty->Bytes(), bytes);
  auto s1 = empty->Stream();
  auto s2 = empty->Stream();
  ASSERT_TRUE(s1 && s2);
  // Both calls hand out the same stream object, so a change made through one is seen through the
  // other.
  EXPECT_EQ(s1->get(), s2->get());
  auto decoded = core::NewFlateEncoder()->DecodeBytes((*s1)->Stream);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bytes);
}

// The program holds what is hard to write back: a range that runs into the surrogates, an empty
// text, and a single entry that cuts a range in two.
TEST(CMapWriter, ProgramReadsBackToTheSameMap) {
  auto cm = mustLoad(
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "1 beginbfrange <0030> <0034> <D7FE> endbfrange\n"
      "1 beginbfchar <0040> <> endbfchar\n"
      "1 beginbfrange <0050> <0060> <0041> endbfrange\n"
      "1 beginbfchar <0055> <0020> endbfchar\n");
  ASSERT_TRUE(cm);
  auto bytes = cm->Bytes();
  auto back = LoadCmapFromData(bytes, false);
  ASSERT_TRUE(back) << back.error().message();
  // Whole pairs are compared, so a code without an entry must still have none after the round
  // trip.
  for (CharCode c = 0; c < 0x70; ++c) EXPECT_EQ((*back)->CharcodeToUnicode(c), cm->CharcodeToUnicode(c)) << c;
}

TEST(CMapDescription, NamesItsParts) {
  auto cm = mustLoad(
      "/CMapName /X def /CMapVersion 1 def /Base usecmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <01> <03> <0041> endbfrange\n");
  // codeToUnicode counts codes, three here, and not the one record that holds them. With no system
  // info the registry and ordering are empty, which leaves the two dashes before 000.
  EXPECT_EQ(cm->String(), "CMAP{`X` nbits:16 type:0 version:1 usecmap:`Base` systemInfo:--000 codespaces:1 codeToUnicode:3}");
}

}  // namespace
}  // namespace doriziveze::internal::cmap
