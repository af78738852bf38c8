/*
 * Checks the /Differences array of a PDF font encoding in both directions, and the encoder that
 * lays such a map over a base. Parsing gives an ordered map from 16-bit code to glyph name, and
 * the writer folds it back into runs. ApplyDifferences wraps any encoder, including one it made
 * itself, so layers can be stacked and are asked from the outside in.
 */
#include "doriziveze/internal/textencoding/differences_encoding.h"

#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"

namespace doriziveze::internal::textencoding {
namespace {

using core::MakeInteger;
using core::MakeName;

TEST(FromFontDifferences, ReadsCodesAndNames) {
  const struct {
    const char* name;
    std::shared_ptr<core::PdfObjectArray> in;
    Differences want;
  } kCases[] = {
      {"no leading code", core::MakeArray({MakeName("A"), MakeName("B")}), {{0, "A"}, {1, "B"}}},
      {"runs", core::MakeArray({MakeInteger(65), MakeName("A"), MakeName("B"), MakeInteger(70), MakeName("C")}),
       {{65, "A"}, {66, "B"}, {70, "C"}}},
      {"later wins", core::MakeArray({MakeInteger(32), MakeName("space"), MakeInteger(32), MakeName("bullet")}),
       {{32, "bullet"}}},
      {"negative wraps", core::MakeArray({MakeInteger(-1), MakeName("a")}), {{65535, "a"}}},
      {"wide wraps", core::MakeArray({MakeInteger(65536 + 7), MakeName("a"), MakeInteger(1LL << 40), MakeName("b")}),
       {{7, "a"}, {0, "b"}}},
      {"step wraps", core::MakeArray({MakeInteger(65535), MakeName("a"), MakeName("b")}), {{65535, "a"}, {0, "b"}}},
      {"missing", nullptr, {}},
      {"empty", core::MakeArray(), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = FromFontDifferences(c.in);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
  }

  // Only integers and names are accepted: the float 65 does not count as a code, nor the string A
  // as a name.
  const core::PdfObjectPtr kBad[] = {
      core::MakeString("A"), std::make_shared<core::PdfObjectReference>(nullptr, 3, 0), core::MakeNull(),
      core::MakeFloat(65), core::MakeArray({MakeName("A")}), core::MakeDict(),
  };
  for (const auto& bad : kBad) {
    SCOPED_TRACE(bad->String());
    // The bad element sits between good ones, so an error must discard what was already read
    // instead of returning part of it.
    auto got = FromFontDifferences(core::MakeArray({MakeInteger(65), MakeName("A"), bad, MakeName("B")}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(common::Is(got.error(), core::ErrTypeError));
  }
}

TEST(ToFontDifferences, WritesRunsAndReadsBack) {
  EXPECT_EQ(toFontDifferences({}), nullptr);
  const Differences m{{1, "a"}, {2, "b"}, {5, "e"}, {6, "f"}, {65535, "z"}};
  auto arr = toFontDifferences(m);
  ASSERT_NE(arr, nullptr);
  // A code is written only where the sequence breaks; 2 and 6 follow from the entry before them.
  EXPECT_EQ(arr->WriteString(), "[1 /a /b 5 /e /f 65535 /z]");
  EXPECT_EQ(*FromFontDifferences(arr), m);
}

TEST(ApplyDifferences, LayersOverTheBase) {
  auto base = NewWinAnsiEncoder();
  // With nothing to change, the same encoder object comes back, not a wrapper.
  EXPECT_EQ(ApplyDifferences(base, {}), base);

  // Covers one glyph at two codes, a name with no rune, a code above a byte, and a code the base
  // lacks.
  auto d = ApplyDifferences(base, {{65, "Alpha"}, {70, "Alpha"}, {66, "g3x"}, {321, "Beta"}, {1, "A"}});
  EXPECT_EQ(d->BaseName(), "WinAnsiEncoding");
  const struct {
    CharCode code;
    Rune want;
    bool found;
  } kDecode[] = {
      {65, 0x391, true},           // the layer's glyph
      {70, 0x391, true},
      {321, 0xFFFD, false},        // above a byte: not found, the base not asked
      {66, 0xFFFD, false},         // a name without a rune claims its code
      {67, 'C', true},             // from the base
      {1, 'A', true},
      {0x1F, 0, false},
  };
  for (const auto& c : kDecode) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(d->CharcodeToRune(c.code), std::make_pair(c.want, c.found));
  }
  EXPECT_EQ(d->RuneToCharcode(0x391), std::make_pair(CharCode{65}, true));  // lowest code
  EXPECT_EQ(d->RuneToCharcode(0x392), std::make_pair(CharCode{65}, true));  // 321 acts as 65
  EXPECT_EQ(d->RuneToCharcode('A'), std::make_pair(CharCode{1}, true));
  EXPECT_EQ(d->RuneToCharcode('C'), std::make_pair(CharCode{67}, true));
  // A code neither layer maps decodes as the built-in base answers it, U+0000.
  EXPECT_EQ(d->Decode(common::ByteView(std::string_view("ABC\x1F"))), std::string("\u0391\uFFFDC\0", 7));
  // A character with no code is written as a zero byte and not dropped, so the output keeps one
  // byte per character.
  EXPECT_EQ(d->Encode("\u0391C\u4E2D"), (common::Bytes{65, 67, 0}));

  auto codes = d->Charcodes();
  // Codes 65, 66 and 70 are in the base already, and 321 adds none.
  EXPECT_EQ(codes.size(), 225u);  // WinAnsi's 224 and code 1
  EXPECT_EQ(codes.front(), 1);
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  EXPECT_EQ(d->String(),
            "differences(simpleEncoding(WinAnsiEncoding), map[1:A 65:Alpha 66:g3x 70:Alpha 321:Beta])");
}

TEST(ApplyDifferences, NestedLayersMergeTheirMaps) {
  auto inner = ApplyDifferences(NewStandardEncoder(), {{65, "Alpha"}, {66, "Beta"}});
  auto outer = ApplyDifferences(inner, {{66, "Gamma"}, {67, "Delta"}});
  EXPECT_EQ(outer->CharcodeToRune(65), std::make_pair(Rune{0x391}, true));
  EXPECT_EQ(outer->CharcodeToRune(66), std::make_pair(Rune{0x393}, true));
  // The glyph list reads Delta as the increment sign U+2206; the Greek letter has the name
  // Deltagreek.
  EXPECT_EQ(outer->CharcodeToRune(67), std::make_pair(Rune{0x2206}, true));
  EXPECT_EQ(outer->CharcodeToRune(68), std::make_pair(Rune{'D'}, true));
  // Wrapping leaves the inner encoder as it was, so it can still be used by itself.
  EXPECT_EQ(inner->CharcodeToRune(66), std::make_pair(Rune{0x392}, true));
  EXPECT_EQ(outer->String(),
            "differences(differences(simpleEncoding(StandardEncoding), map[65:Alpha 66:Beta]), map[66:Gamma 67:Delta])");
  // The outer layer renames only codes that are already present.
  EXPECT_EQ(outer->Charcodes(), inner->Charcodes());

  auto obj = core::As<core::PdfIndirectObject>(outer->ToPdfObject());
  ASSERT_NE(obj, nullptr);
  // Each layer writes just its own differences and refers to the layer below as an indirect
  // object. The innermost base is a plain name.
  EXPECT_EQ(obj->Inner->WriteString(),
            "<</Type /Encoding/BaseEncoding 0 0 R/Differences [66 /Gamma /Delta]>>");
  auto dict = core::As<core::PdfObjectDictionary>(obj->Inner);
  auto base = core::As<core::PdfIndirectObject>(dict->Get("BaseEncoding"));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->Inner->WriteString(),
            "<</Type /Encoding/BaseEncoding /StandardEncoding/Differences [65 /Alpha /Beta]>>");
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
