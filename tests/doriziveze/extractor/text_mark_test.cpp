/*
 * Checks how a glyph's text matrix and end point become a mark with a page box, an oriented box
 * and a page-clipping verdict, and how that mark then behaves as a value. The geometry tests build
 * marks through newTextMark and compare both boxes. The storage tests push texts and marks through
 * copies, moves, self-assignment and vector growth, where a shallow or early-freed buffer would
 * show. The remaining tests pin the diacritic look-up and the conversion of PDF colours. Tests
 * share no mutable state, so their order does not matter.
 */
#include "doriziveze/extractor/text_mark.h"

#include <gtest/gtest.h>

#include <numbers>
#include <set>
#include <vector>

namespace doriziveze::extractor {
namespace {

const PdfRectangle kMedia{0, 0, 612, 792};

// The box runs from the matrix's translation to the end point, with the matrix's scale as its
// height: origin (100, 100), end x 105 and scale 10 give {100, 100, 105, 110}. The slightly
// rotated case needs the full length 10 as its height, since 10·cos(0.1°) falls short by about
// 1.5e-5, more than the 1e-6 tolerance.
TEST(TextMark, OrientationAndClipping) {
  static const struct {
    const char* name;
    transform::Matrix trm;
    transform::Point end;
    int orient;
    PdfRectangle page, oriented;
  } cases[] = {
      {"upright", transform::NewMatrix(10, 0, 0, 10, 100, 100), {105, 100}, 0, {100, 100, 105, 110}, {100, 100, 105, 110}},
      {"a tenth of a degree", transform::ScaleMatrix(10, 10).Mult(transform::RotationMatrix(0.1 / 180 * std::numbers::pi)),
       {5, 0}, 0, {0, 0, 5, 10}, {0, 0, 5, 10}},
      {"x axis down the page", transform::NewMatrix(0, -10, 10, 0, 100, 700), {100, 695}, 90,
       {90, 695, 100, 700}, {92, 90, 97, 100}},
      {"straddling the left edge", transform::NewMatrix(10, 0, 0, 10, -2, 0), {3, 0}, 0, {0, 0, 3, 10}, {0, 0, 3, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = newTextMark("a", c.trm, c.end, nullptr, kBlack, kBlack, kMedia);
    ASSERT_TRUE(m.onPage);
    EXPECT_EQ(m.mark.orient, c.orient);
    const auto& b = m.mark.originaBBox();
    EXPECT_NEAR(b.Llx, c.page.Llx, 1e-6);
    EXPECT_NEAR(b.Lly, c.page.Lly, 1e-6);
    EXPECT_NEAR(b.Urx, c.page.Urx, 1e-6);
    EXPECT_NEAR(b.Ury, c.page.Ury, 1e-6);
    // For the 90 degree case the oriented x is the page height less the page y, and the oriented y
    // is the page x: 792 - 700 = 92 and 792 - 695 = 97, with 90 to 100 carried over.
    const auto& o = m.mark.box;
    EXPECT_NEAR(o.Llx, c.oriented.Llx, 1e-6);
    EXPECT_NEAR(o.Lly, c.oriented.Lly, 1e-6);
    EXPECT_NEAR(o.Urx, c.oriented.Urx, 1e-6);
    EXPECT_NEAR(o.Ury, c.oriented.Ury, 1e-6);
  }
  // Spans x from -50 to -45, so clipping to the page leaves nothing, unlike the straddling case,
  // which keeps 0 to 3.
  auto off = newTextMark("a", transform::NewMatrix(10, 0, 0, 10, -50, 0), {-45, 0}, nullptr, kBlack, kBlack, kMedia);
  EXPECT_FALSE(off.onPage);
}

TEST(TextMark, DiacriticAreaAndTables) {
  textMark base, d;
  base.box = {10, 0, 20, 10};
  d.box = {12, 4, 18, 12};
  EXPECT_TRUE(base.inDiacriticArea(d));
  // Raises just the lower edge, from 4 to 6 over a base 10 high, which is enough to leave the
  // area.
  d.box = {12, 6, 18, 12};
  EXPECT_FALSE(base.inDiacriticArea(d));
  EXPECT_EQ(diacriticToCombining(0x00B4), 0x0301);
  EXPECT_EQ(diacriticToCombining(0x204E), 0x0359);
  EXPECT_EQ(diacriticToCombining('a'), 0);
  EXPECT_EQ(spaceMark().Text, "[X]");
  EXPECT_TRUE(spaceMark().Meta);
  EXPECT_EQ(spaceMark().FillColor, kWhite);
}

// Every entry of the table, and the characters around the ASCII ones, which the look-up passes
// over before its search.
TEST(TextMark, EveryDiacriticOfTheTable) {
  const std::pair<Rune, Rune> table[] = {
      {0x0060, 0x0300}, {0x02CB, 0x0300}, {0x0027, 0x0301}, {0x00B4, 0x0301}, {0x02B9, 0x0301},
      {0x02CA, 0x0301}, {0x005E, 0x0302}, {0x02C6, 0x0302}, {0x007E, 0x0303}, {0x02DC, 0x0303},
      {0x00AF, 0x0304}, {0x02C9, 0x0304}, {0x02D8, 0x0306}, {0x02D9, 0x0307}, {0x00A8, 0x0308},
      {0x00B0, 0x030A}, {0x02DA, 0x030A}, {0x02BA, 0x030B}, {0x02DD, 0x030B}, {0x02C7, 0x030C},
      {0x02C8, 0x030D}, {0x0022, 0x030E}, {0x02BB, 0x0312}, {0x02BC, 0x0313}, {0x0486, 0x0313},
      {0x055A, 0x0313}, {0x02BD, 0x0314}, {0x0485, 0x0314}, {0x0559, 0x0314}, {0x02D4, 0x031D},
      {0x02D5, 0x031E}, {0x02D6, 0x031F}, {0x02D7, 0x0320}, {0x02B2, 0x0321}, {0x00B8, 0x0327},
      {0x02CC, 0x0329}, {0x02B7, 0x032B}, {0x02CD, 0x0331}, {0x005F, 0x0332}, {0x204E, 0x0359},
  };
  std::set<Rune> keys;
  for (auto [r, c] : table) {
    EXPECT_EQ(diacriticToCombining(r), c) << std::hex << r;
    keys.insert(r);
  }
  // Starts at -1 to cover a negative rune, and runs past 0x204E, the highest key. Zero means "not
  // a diacritic".
  for (Rune r = -1; r < 0x2100; ++r)
    if (!keys.count(r)) {
      EXPECT_EQ(diacriticToCombining(r), 0) << std::hex << r;
    }
  EXPECT_EQ(diacriticToCombining(0x10FFFF), 0);
}

// A mark's text is held in place up to 7 bytes and in a block beyond; both survive copies,
// moves and assignment from a view of themselves (the word builder rewrites texts in place).
TEST(TextMark, TextsInPlaceAndInBlocks) {
  // Seven and eight bytes sit on either side of the in-place limit; the closing "y" exposes a lost
  // tail.
  const std::string texts[] = {"", "a", "\xC3\xA9", "1234567", "12345678", std::string(40, 'x') + "y"};
  for (const std::string& s : texts) {
    SCOPED_TRACE(s.size());
    MarkText t(s);
    EXPECT_EQ(t, s);
    EXPECT_EQ(t.size(), s.size());
    MarkText copy = t;
    EXPECT_EQ(copy, s);
    MarkText moved = std::move(copy);
    EXPECT_EQ(moved, s);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved text is empty
    copy = moved;
    EXPECT_EQ(copy, s);
    // The view points into the storage being overwritten, so the bytes must be read before it is
    // released or reused. "12345678" becomes the 7-byte "2345678", crossing from a block to in
    // place. The empty text starts at 0.
    moved = moved.view().substr(s.empty() ? 0 : 1);
    EXPECT_EQ(moved, s.empty() ? s : s.substr(1));
    const MarkText& itself = copy;  // assigned to itself, through a reference
    copy = itself;
    EXPECT_EQ(copy, s);
    EXPECT_EQ(copy + "!", s + "!");
    // Without a reserve, growth relocates the earlier elements, and the appended digits push
    // "1234567" into a block.
    std::vector<MarkText> grown;
    for (int i = 0; i < 20; ++i) grown.emplace_back(s + std::to_string(i));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(grown[static_cast<std::size_t>(i)], s + std::to_string(i));
  }
}

// A turned mark keeps its page box apart from its oriented box, through copies and moves; an
// upright one's is its box. The original text is the encoder's code point, U+FFFD for a value
// that is no scalar value.
TEST(TextMark, PageBoxesAndOriginals) {
  auto turned = newTextMark("a", transform::NewMatrix(0, -10, 10, 0, 100, 700), {100, 695}, nullptr, kBlack, kBlack,
                            kMedia);
  ASSERT_TRUE(turned.onPage);
  const PdfRectangle page{90, 695, 100, 700};
  // Exact comparison is enough here, as the coordinates are whole numbers and copies must not
  // alter them.
  auto same = [](const PdfRectangle& a, const PdfRectangle& b) {
    return a.Llx == b.Llx && a.Lly == b.Lly && a.Urx == b.Urx && a.Ury == b.Ury;
  };
  EXPECT_TRUE(same(turned.mark.originaBBox(), page));
  EXPECT_FALSE(same(turned.mark.box, page));
  std::vector<textMark> marks;
  for (int i = 0; i < 20; ++i) marks.push_back(turned.mark);
  textMark assigned;
  assigned = marks[3];
  marks.erase(marks.begin());
  textMark moved = std::move(marks[5]);
  // Erasing one of 20 leaves indices 0 to 18, so these are the two ends; marks[5] is left out
  // because it was moved from.
  for (const textMark* m : {&marks[0], &marks[18], &assigned, &moved}) EXPECT_TRUE(same(m->originaBBox(), page));
  // The target still holds a turned mark's page box, which the upright mark must replace.
  assigned = newTextMark("b", transform::NewMatrix(10, 0, 0, 10, 1, 2), {6, 2}, nullptr, kBlack, kBlack, kMedia).mark;
  EXPECT_TRUE(same(assigned.originaBBox(), assigned.box));
  EXPECT_TRUE(same(assigned.box, PdfRectangle{1, 2, 6, 12}));

  textMark m;
  EXPECT_EQ(m.original(), "");
  EXPECT_EQ(m.ToTextMark().Original, "");
  // U+0000 needs an explicit length of 1, as a plain literal would end at the zero and look like
  // no original at all.
  const std::pair<Rune, std::string> originals[] = {
      {'A', "A"}, {0, std::string(1, '\0')}, {0xE9, "\xC3\xA9"}, {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"}, {0x110000, "\xEF\xBF\xBD"}, {-1, "\xEF\xBF\xBD"},
  };
  for (const auto& [r, want] : originals) {
    m.setOriginal(r);
    EXPECT_EQ(m.original(), want) << r;
    EXPECT_EQ(m.ToTextMark().Original, want) << r;
  }
}

TEST(TextMark, Colours) {
  auto cmyk = model::NewPdfColorspaceDeviceCMYK();
  EXPECT_EQ(pdfColorToGoColor(cmyk.get(), model::NewPdfColorDeviceCMYK(0, 0, 0, 1)), kBlack);
  auto rgb = model::NewPdfColorspaceDeviceRGB();
  // 0.5 × 255 = 127.5 is cut to 127, not rounded up.
  EXPECT_EQ(pdfColorToGoColor(rgb.get(), model::NewPdfColorDeviceRGB(1, 0.5, 0)), (Color{255, 127, 0, 255}));
  EXPECT_EQ(pdfColorToGoColor(nullptr, nullptr), kBlack);
  // A colour of another space does not convert: black.
  EXPECT_EQ(pdfColorToGoColor(cmyk.get(), model::NewPdfColorDeviceRGB(1, 1, 1)), kBlack);
}

}  // namespace
}  // namespace doriziveze::extractor
