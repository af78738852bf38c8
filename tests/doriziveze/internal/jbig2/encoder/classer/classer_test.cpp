/*
 * Exercises the classifier that sorts the connected components of a page into classes of similar
 * shapes. Settings are checked when a classifier is made, AddPage then finds the components and
 * gives each a class number, and ComputeLLCorners derives lower-left corners from what AddPage
 * stored, so it has to come last. The tests draw small text patterns onto a page and look at the
 * class numbers and positions that come out. Both classification methods run on the same kind of
 * page, and the correlation method is also compared with its own debug check.
 */
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace doriziveze::internal::jbig2::encoder::classer {
namespace {

TEST(Classer, SettingsDefaultsAndChecks) {
  const Settings d = DefaultSettings();
  EXPECT_EQ(d.MaxCompWidth, 350);
  EXPECT_EQ(d.MaxCompHeight, 120);
  EXPECT_EQ(d.SizeHaus, 2);
  EXPECT_DOUBLE_EQ(d.RankHaus, 0.97);
  EXPECT_DOUBLE_EQ(d.Thresh, 0.9);
  EXPECT_DOUBLE_EQ(d.WeightFactor, 0.75);
  EXPECT_TRUE(d.Validate());
  Settings words;
  // Components is set before SetDefault because the default maximum width depends on it: 1000 for
  // words, against 350 in the plain defaults.
  words.Components = bitmap::ComponentWords;
  words.SetDefault();
  EXPECT_EQ(words.MaxCompWidth, 1000);

  struct Case {
    std::string name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(Settings&);
    std::string want;  // empty: valid
  };
  // The edge rows show that the limits themselves are valid. The last row breaks two rules at once
  // and expects the message about thresh.
  const Case cases[] = {
      {"thresh low edge", [](Settings& s) { s.Thresh = 0.4; }, ""},
      {"thresh high edge", [](Settings& s) { s.Thresh = 0.98; }, ""},
      {"weight edges", [](Settings& s) { s.WeightFactor = 1; }, ""},
      {"rank edges", [](Settings& s) { s.RankHaus = 0.5; }, ""},
      {"size edges", [](Settings& s) { s.SizeHaus = 10; }, ""},
      {"thresh", [](Settings& s) { s.Thresh = 0.99; }, "jbig2 encoder thresh not in range [0.4 - 0.98]"},
      {"weight", [](Settings& s) { s.WeightFactor = -0.01; }, "jbig2 encoder weight factor not in range [0.0 - 1.0]"},
      {"rank", [](Settings& s) { s.RankHaus = 1.01; }, "jbig2 encoder rank haus value not in range [0.5 - 1.0]"},
      {"size", [](Settings& s) { s.SizeHaus = 11; }, "jbig2 encoder size haus value not in range [1 - 10]"},
      {"components", [](Settings& s) { s.Components = 3; }, "invalid classer component"},
      {"first failing only", [](Settings& s) { s.SizeHaus = 0; s.Thresh = 0.1; }, "thresh not in range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = DefaultSettings();
    c.change(s);
    auto st = s.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().message().find(c.want), std::string::npos) << st.error().message();
      // Init must refuse the same settings, so a classifier with values out of range cannot be
      // made.
      EXPECT_FALSE(Classer::Init(s));
    }
  }
}

// A page of glyphs: each one a small pattern at a given upper-left corner.
bitmap::BitmapPtr page(const std::vector<std::pair<std::int64_t, std::int64_t>>& at,
                       const std::vector<std::vector<std::string>>& glyphs) {
  // The canvas is fixed at 120 by 40, and a glyph reaching past it fails the SetPixel check. Glyph
  // k goes to corner k, so there must be at least as many glyphs as corners. Neighbours need blank
  // space between them, or they join into one component.
  auto p = *bitmap::New(120, 40);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const auto& g = glyphs[k];
    for (std::size_t y = 0; y < g.size(); ++y) {
      for (std::size_t x = 0; x < g[y].size(); ++x) {
        if (g[y][x] == '#') {
          EXPECT_TRUE(p->SetPixel(at[k].first + static_cast<std::int64_t>(x), at[k].second + static_cast<std::int64_t>(y), 1));
        }
      }
    }
  }
  return p;
}

TEST(Classer, IdenticalGlyphsShareAClassAndLandWhereTheyWere) {
  const std::vector<std::string> o = {".###.", "#...#", "#...#", "#...#", ".###."};
  const std::vector<std::string> l = {"#", "#", "#", "#", "#", "#"};
  const std::vector<std::string> wide = {".####.", "#....#", "#....#", "#....#", ".####."};
  for (int method : {RankHaus, Correlation}) {
    SCOPED_TRACE("method " + std::to_string(method));
    auto made = Classer::Init(DefaultSettings());
    auto c = std::move(*made);
    // The second "o" starts two rows lower than the others, which moves it to the end of the
    // component order.
    auto p = page({{10, 10}, {30, 12}, {50, 10}, {70, 10}}, {o, o, l, wide});
    ASSERT_TRUE(c->AddPage(p, 1, method));
    // Components come in raster order of their first pixels: the second "o" is the last.
    EXPECT_EQ(c->ClassIDs.Values(), (std::vector<std::int64_t>{0, 1, 2, 0}));
    // Stored templates carry a border on both sides, so the 5-pixel "o" is wider by twice kBorder.
    EXPECT_EQ(c->UndilatedTemplates->Values[0]->Width, 5 + 2 * kBorder);
    ASSERT_TRUE(c->ComputeLLCorners());
    EXPECT_FLOAT_EQ(c->PtaUL->All()[3].X, 30);
    EXPECT_FLOAT_EQ(c->PtaUL->All()[3].Y, 12);
    // The lower-left corner is the last row inside the glyph: 12 + 5 - 1 = 16.
    EXPECT_FLOAT_EQ(c->PtaLL->All()[3].Y, 16);
    // A second method on the same classifier is refused.
    auto other = c->AddPage(p, 2, 1 - method);
    ASSERT_FALSE(other);
    EXPECT_FALSE(c->AddPage(p, 2, 2));
  }
  auto madeBlank = Classer::Init(DefaultSettings());
  auto blank = std::move(*madeBlank);
  // A page without components is accepted and leaves the counts at 0. The error comes only later,
  // when corners are asked for and none were stored.
  ASSERT_TRUE(blank->AddPage(*bitmap::New(20, 20), 1, RankHaus));
  EXPECT_EQ(blank->BaseIndex, 0);
  EXPECT_EQ(blank->ComponentsNumber.Size(), 0);
  auto ll = blank->ComputeLLCorners();
  ASSERT_FALSE(ll);
  EXPECT_NE(ll.error().message().find("UL Corners not defined"), std::string::npos);
}

TEST(Classer, AlignmentPrefersTheFirstOfEqualShifts) {
  auto s = *bitmap::New(30, 30);
  auto t = *bitmap::New(14, 14);
  // Both bitmaps are blank, so every shift scores the same and the result shows which one is kept:
  // (-1, -1).
  auto d = finalAlignmentPositioning(*s, 10, 10, 0, 0, *t);
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::pair<std::int64_t, std::int64_t>{-1, -1}));
}


// Noisy copies of a few shapes, so that the correlation method meets matches, misses and
// scores near its threshold.
TEST(Classer, CorrelationCrossCheckAgreesWithTheThresholdedTest) {
  const std::vector<std::vector<std::string>> shapes = {
      {".####.", "#....#", "#....#", "#....#", "#....#", ".####."},
      {"######", "..##..", "..##..", "..##..", "..##..", "..##.."},
      {"##....", "##....", "##....", "##....", "######", "######"},
  };
  std::mt19937 rng(7);
  std::vector<std::pair<std::int64_t, std::int64_t>> at;
  std::vector<std::vector<std::string>> glyphs;
  for (int k = 0; k < 28; ++k) {
    auto g = shapes[rng() % shapes.size()];
    // Up to three pixels are flipped, and a pixel hit twice returns to its old value. A flip can
    // also cut a glyph in two, so the test compares class lists and does not count on 28
    // components.
    for (unsigned flips = rng() % 4; flips > 0; --flips) {
      char& c = g[rng() % g.size()][rng() % 6];
      c = c == '#' ? '.' : '#';
    }
    // Fourteen glyphs per row, 8 columns apart, leave two blank columns after each 6-wide shape.
    // The last one, k = 27, starts at (108, 20) and still fits the page.
    at.emplace_back(4 + (k % 14) * 8, 4 + (k / 14) * 16);
    glyphs.push_back(g);
  }
  auto p = page(at, glyphs);
  // Builds a new classifier for each run, so no classes carry over. The debug switch is shared by
  // the whole program and is turned off again right after AddPage, before the status is checked.
  auto classify = [&](bool check) {
    debugCorrelationScore = check;
    auto made = Classer::Init(DefaultSettings());
    auto c = std::move(*made);
    const auto st = c->AddPage(p, 1, Correlation);
    debugCorrelationScore = false;
    EXPECT_TRUE(st) << (st ? "" : st.error().message());
    return c->ClassIDs.Values();
  };
  const auto plain = classify(false);
  // The highest class number plus one is the number of classes. Having fewer classes than
  // components proves that some matched, so the comparison below covers more than misses.
  EXPECT_LT(*std::max_element(plain.begin(), plain.end()) + 1, static_cast<std::int64_t>(plain.size()));
  EXPECT_EQ(classify(true), plain);
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::encoder::classer
