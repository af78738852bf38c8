#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace doriziveze::extractor {
namespace {

const PdfRectangle kPage{0, 0, 612, 792};

textMark mark(const std::string& text, double llx, double lly, double w, double fs, int orient = 0) {
  textMark m;
  m.text = text;
  m.box = {llx, lly, llx + w, lly + fs};
  m.fontsize = fs;
  m.orient = orient;
  return m;
}

// Appends the marks of `text` at (x, y), each character 0.5 fs wide; a space advances without
// a mark, so words are apart by half a font size.
void draw(std::vector<textMark>& marks, const std::string& text, double x, double y, double fs = 10,
          int orient = 0) {
  for (char c : text) {
    if (c != ' ') marks.push_back(mark(std::string(1, c), x, y, 0.5 * fs, fs, orient));
    x += 0.5 * fs;
  }
}

std::vector<std::string> wordTexts(std::vector<textMark>& marks) {
  std::vector<textMark*> ptrs;
  for (auto& m : marks) ptrs.push_back(&m);
  std::vector<std::unique_ptr<textWord>> store;
  std::vector<std::string> out;
  for (textWord* w : makeTextWords(ptrs, kPage, store)) out.push_back(w->text);
  return out;
}

TEST(LayoutGeometry, DepthIndexAndBoxes) {
  static const struct {
    double depth;
    int idx;
  } cases[] = {{0, 0}, {5.99, 0}, {6, 1}, {-5, -1}, {-6, -2}, {-0.1, -1}, {13, 2}};
  for (const auto& c : cases) EXPECT_EQ(depthIndex(c.depth), c.idx) << c.depth;
  // Depths of unclamped boxes must not overflow the cast.
  EXPECT_GT(depthIndex(1e300), 1 << 20);
  EXPECT_LT(depthIndex(-1e300), -(1 << 20));
  EXPECT_EQ(depthIndex(std::numeric_limits<double>::quiet_NaN()), 0);

  auto touch = rectIntersection({0, 0, 10, 10}, {10, 10, 20, 20});
  EXPECT_TRUE(touch.ok);
  EXPECT_EQ(touch.rect.Llx, 10);
  EXPECT_FALSE(rectIntersection({0, 0, 10, 10}, {10.5, 0, 20, 10}).ok);
}

TEST(LayoutGeometry, StableSortWithToleranceComparator) {
  // Values within the tolerance compare equal, which is no strict weak order; the sort must
  // still keep every element and order the distinct ones.
  std::vector<std::pair<double, int>> v;
  for (int i = 0; i < 200; ++i) v.push_back({(i % 7) * 1e-7 + (i % 3), i});
  stableSortBy(v, [](const auto& a, const auto& b) { return a.first < b.first && !isZero(a.first - b.first); });
  ASSERT_EQ(v.size(), 200u);
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_LE(std::floor(v[i - 1].first), std::floor(v[i].first) + 1e-9);
  std::vector<bool> seen(200);
  for (auto& [_, i] : v) seen[static_cast<std::size_t>(i)] = true;
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(Words, GapsDepthsAndSpaces) {
  static const struct {
    const char* name;
    double secondLlx, secondLly;  // first mark is [0,0,5,10], font size 10
    std::size_t words;
  } cases[] = {
      {"touching", 5, 0, 1},
      {"kerned by 0.19 fs", 3.1, 0, 1},
      {"gap just under 0.11 fs", 6.09, 0, 1},
      {"gap beyond 0.11 fs", 6.12, 0, 2},
      {"kerned beyond 0.19 fs", 3.0, 0, 2},
      {"raised by 0.04 fs", 5, 0.4, 1},
      {"raised beyond 0.04 fs", 5, 0.5, 2},
      {"drawn to the left", -5, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<textMark> marks{mark("a", 0, 0, 5, 10), mark("b", c.secondLlx, c.secondLly, 5, 10)};
    EXPECT_EQ(wordTexts(marks).size(), c.words);
  }

  std::vector<textMark> spaced{mark("a", 0, 0, 5, 10), mark(" ", 5, 0, 5, 10), mark(" ", 10, 0, 5, 10),
                               mark("", 15, 0, 0, 10), mark("b", 5, 0, 5, 10)};
  EXPECT_EQ(wordTexts(spaced), (std::vector<std::string>{"a", "b"}));
  std::vector<textMark> onlySpace{mark(" ", 0, 0, 5, 10), mark("\xE2\x80\x83", 5, 0, 5, 10)};
  EXPECT_TRUE(wordTexts(onlySpace).empty());
  std::vector<textMark> none;
  EXPECT_TRUE(wordTexts(none).empty());
  // Size-0 marks never join.
  std::vector<textMark> zero{mark("a", 0, 0, 0, 0), mark("b", 0, 0, 0, 0)};
  EXPECT_EQ(wordTexts(zero).size(), 2u);
}

TEST(Words, DiacriticsMergeIntoTheirLetters) {
  {
    // Accent after its letter: the letter's mark takes the composed text, the box stays the letter's.
    std::vector<textMark> marks{mark("e", 0, 0, 5, 10), mark("\xC2\xB4", 1, 3, 3, 10), mark("t", 5, 0, 5, 10)};
    std::vector<textMark*> ptrs{&marks[0], &marks[1], &marks[2]};
    std::vector<std::unique_ptr<textWord>> store;
    auto words = makeTextWords(ptrs, kPage, store);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0]->text, "\xC3\xA9t");
    EXPECT_EQ(marks[0].text, "\xC3\xA9");
    EXPECT_EQ(words[0]->marks.size(), 2u);
    EXPECT_EQ(words[0]->box.Ury, 10);
  }
  {
    // Accent before its letter: dropped from the marks, its box kept in the word's.
    std::vector<textMark> marks{mark("\xC2\xA8", 1, 3, 3, 12), mark("u", 0, 0, 5, 10)};
    std::vector<textMark*> ptrs{&marks[0], &marks[1]};
    std::vector<std::unique_ptr<textWord>> store;
    auto words = makeTextWords(ptrs, kPage, store);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0]->text, "\xC3\xBC");
    ASSERT_EQ(words[0]->marks.size(), 1u);
    EXPECT_EQ(words[0]->marks[0], &marks[1]);
    EXPECT_EQ(words[0]->box.Ury, 15);
  }
  {
    // Two accents in a row are not merged with each other.
    std::vector<textMark> marks{mark("\xC2\xB4", 0, 0, 5, 10), mark("\xC2\xB4", 0, 0, 5, 10)};
    EXPECT_EQ(wordTexts(marks).size(), 2u);
  }
}

// NFKC works on the whole text: a U+0000 inside a mark's text does not end it.
TEST(Words, NormalisationKeepsTextPastANul) {
  const std::string nul("\0", 1);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xEF\xAC\x81", "fi"},
      {"a" + nul + "b", "a" + nul + "b"},
      {nul + "e\xCC\x81" + nul, nul + "\xC3\xA9" + nul},
      {"", ""},
      {"\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(nfkc(c.in), c.out) << c.in;
  // An accent merged into a letter whose mark holds U+0000.
  std::vector<textMark> marks{mark("a" + nul + "e", 0, 0, 5, 10), mark("\xC2\xB4", 1, 3, 3, 10)};
  std::vector<textMark*> ptrs{&marks[0], &marks[1]};
  std::vector<std::unique_ptr<textWord>> store;
  auto words = makeTextWords(ptrs, kPage, store);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(marks[0].text, "a" + nul + "\xC3\xA9");
}

std::string pageText(std::vector<textMark>& marks) { return layoutPageText(marks, kPage); }

TEST(PageText, LinesParagraphsAndHyphens) {
  std::vector<textMark> empty;
  EXPECT_EQ(pageText(empty), "\n\n");

  std::vector<textMark> one;
  draw(one, "Hello world", 50, 700);
  EXPECT_EQ(pageText(one), "Hello world\n\n");

  std::vector<textMark> two;
  draw(two, "first line", 50, 700);
  draw(two, "second line", 50, 688);
  EXPECT_EQ(pageText(two), "first line\nsecond line\n\n");

  std::vector<textMark> paras;
  draw(paras, "one", 50, 700);
  draw(paras, "two", 50, 500);
  EXPECT_EQ(pageText(paras), "one\n\ntwo\n\n");

  std::vector<textMark> hyphen;
  draw(hyphen, "an exam-", 50, 700);
  draw(hyphen, "ple", 50, 688);
  draw(hyphen, "ab-", 50, 500);  // too short to be a split word
  draw(hyphen, "cd", 50, 488);
  draw(hyphen, "ef -", 50, 300);  // a dash after a space
  draw(hyphen, "gh", 50, 288);
  draw(hyphen, "last-", 50, 100);  // the last line keeps its hyphen
  EXPECT_EQ(pageText(hyphen), "an example\n\nab-\ncd\n\nef -\ngh\n\nlast-\n\n");

  // A line broken by a wide gap is two lines on one depth, joined by a space.
  std::vector<textMark> gap;
  draw(gap, "left", 50, 700);
  draw(gap, "right", 50 + 20 + 16, 700);
  EXPECT_EQ(pageText(gap), "left right\n\n");
}

TEST(PageText, LineDrawnTwiceIsWrittenOnce) {
  std::vector<textMark> marks;
  draw(marks, "Quick brown fox jumps", 50, 700);
  draw(marks, "Quick brown fox jumps", 50.4, 700);
  EXPECT_EQ(pageText(marks), "Quick brown fox jumps\n\n");
}

TEST(PageText, CopiesAFractionApartAreWrittenOnce) {
  // Fake bold: every line drawn four times, 0.16 and 0.32 units apart, a line at a time or a
  // glyph at a time; each copy's marks would otherwise interleave with the others'.
  const double offsets[][2] = {{0, 0}, {0.16, 0}, {0.32, 0}, {0.16, 0.16}};
  const char* lines[] = {"Test of a line", "drawn four times"};
  std::vector<textMark> byLine, byGlyph;
  for (int i = 0; i < 2; ++i) {
    for (const auto& o : offsets) draw(byLine, lines[i], 50 + o[0], 700 - 12 * i + o[1]);
    for (std::size_t c = 0; lines[i][c] != 0; ++c)
      for (const auto& o : offsets)
        if (lines[i][c] != ' ') byGlyph.push_back(mark(std::string(1, lines[i][c]), 50 + 5.0 * c + o[0], 700 - 12 * i + o[1], 5, 10));
  }
  EXPECT_EQ(pageText(byLine), "Test of a line\ndrawn four times\n\n");
  EXPECT_EQ(pageText(byGlyph), "Test of a line\ndrawn four times\n\n");

  // Narrow letters closer than 0.2 font sizes (horizontal scaling) are letters, not copies;
  // neither are the same letters in another font or size.
  std::vector<textMark> narrow;
  for (int i = 0; i < 5; ++i) narrow.push_back(mark(std::string(1, "Hello"[i]), 50 + 1.7 * i, 700, 1.7, 10));
  EXPECT_EQ(pageText(narrow), "Hello\n\n");
  const TextFont* other = reinterpret_cast<const TextFont*>(&narrow);
  std::vector<textMark> fonts{mark("l", 50, 700, 5, 10), mark("l", 50.2, 700, 5, 10), mark("l", 50.1, 700, 5, 10.5)};
  fonts[1].font = other;
  std::vector<textMark*> ptrs{&fonts[0], &fonts[1], &fonts[2]};
  EXPECT_EQ(removeDuplicateMarks(ptrs).size(), 3u);
  fonts[1].font = nullptr;
  EXPECT_EQ(removeDuplicateMarks(ptrs), (std::vector<textMark*>{&fonts[0], &fonts[2]}));
}

// Appends a mark for every code point of `text` from (x, y), spaces included, each a font size
// wide, as CJK fonts draw them.
void drawFullWidth(std::vector<textMark>& marks, const std::u32string& text, double x, double y, double fs = 24) {
  for (char32_t c : text) {
    marks.push_back(mark(internal::strutils::EncodeUTF8(std::u32string(1, c)), x, y, fs, fs));
    x += fs;
  }
}

TEST(PageText, WordsApartByDrawnFullWidthSpacesStayOneLine) {
  // A full-width space is a font size wide, as wide as a gap that parts columns; drawn between
  // two words on their baseline it makes them one line.
  for (const char32_t* space : {U" ", U"\u3000"}) {
    std::u32string line = std::u32string(U"\uD55C\uAD6D\uC5B4") + space + U"\uD14D\uC2A4\uD2B8" + space +
                          U"\uCD94\uCD9C" + space + U"\uC2DC\uD5D8";
    std::vector<textMark> marks;
    drawFullWidth(marks, line, 50, 700);
    drawFullWidth(marks, U"ABC 123", 50, 660);
    EXPECT_EQ(pageText(marks), "\uD55C\uAD6D\uC5B4 \uD14D\uC2A4\uD2B8 \uCD94\uCD9C \uC2DC\uD5D8\n\nABC 123\n\n");
  }
  // A space that ends before the next word (after the last word of a column's line) joins
  // nothing: the column a font size further right stays a column.
  std::vector<textMark> columns;
  for (int i = 0; i < 2; ++i) {
    drawFullWidth(columns, U"ab ", 50, 700 - 30 * i);
    drawFullWidth(columns, U"cd", 50 + 3 * 24 + 24, 700 - 30 * i);
  }
  EXPECT_EQ(pageText(columns), "ab\nab cd\ncd\n\n");
}

TEST(PageText, ColumnsBetweenHeadingAndFooter) {
  const std::string heading = "A heading that spans both of the columns below it";
  const std::string footer = "A footer line that again spans both of the columns";
  const char* left[] = {"left one", "left two", "left three"};
  const char* right[] = {"right one", "right two", "right three"};
  const std::string want =
      // Columns whose first lines share a depth are joined by a space, like any paragraphs.
      "A heading that spans both of the columns below it\n\nleft one\nleft two\nleft three right one\n"
      "right two\nright three\n\nA footer line that again spans both of the columns\n\n";
  std::vector<textMark> byColumn;
  draw(byColumn, heading, 50, 700);
  for (int i = 0; i < 3; ++i) draw(byColumn, left[i], 50, 650 - 12 * i);
  for (int i = 0; i < 3; ++i) draw(byColumn, right[i], 200, 650 - 12 * i);
  draw(byColumn, footer, 50, 560);
  EXPECT_EQ(pageText(byColumn), want);

  std::vector<textMark> byRow;
  draw(byRow, heading, 50, 700);
  for (int i = 0; i < 3; ++i) {
    draw(byRow, left[i], 50, 650 - 12 * i);
    draw(byRow, right[i], 200, 650 - 12 * i);
  }
  draw(byRow, footer, 50, 560);
  EXPECT_EQ(pageText(byRow), want);
}

TEST(PageText, OrientationsInOrderAndSameDepthParagraphs) {
  std::vector<textMark> marks;
  draw(marks, "turned", 50, 100, 10, 270);
  draw(marks, "sideways", 50, 300, 10, 90);
  draw(marks, "upright", 50, 700, 10, 0);
  draw(marks, "upside", 50, 200, 10, 180);
  EXPECT_EQ(pageText(marks), "upright\n\nsideways\n\nupside\n\nturned\n\n");

  // Side by side on one baseline, too far apart for one paragraph.
  std::vector<textMark> side;
  draw(side, "west", 50, 700);
  draw(side, "east", 400, 700);
  EXPECT_EQ(pageText(side), "west east\n\n");
}

// Single words far apart in a grid of `cols` x `rows`, row by row from the top.
std::vector<textMark> grid(int cols, int rows, double dx = 150, double dy = 100, double fs = 10) {
  std::vector<textMark> marks;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) draw(marks, std::string(1, static_cast<char>('A' + y * cols + x)), 50 + dx * x, 700 - dy * y, fs);
  return marks;
}

TEST(Tables, GridsOfSixOrMoreCellsAreWrittenRowByRow) {
  std::vector<textMark> t32 = grid(3, 2);
  EXPECT_EQ(pageText(t32), "A B C \nD E F \n\n");
  std::vector<textMark> t23 = grid(2, 3);
  EXPECT_EQ(pageText(t23), "A B \nC D \nE F \n\n");
  // Four cells are no table: the paragraphs keep their reading order, column by column.
  std::vector<textMark> t22 = grid(2, 2);
  EXPECT_EQ(pageText(t22), "A\n\nC\n\nB\n\nD\n\n");
  // A bottom row with a cell missing is not added: the 2 x 2 block left is no table.
  std::vector<textMark> ragged = grid(2, 2);
  draw(ragged, "E", 50, 500);
  EXPECT_EQ(pageText(ragged), "A\n\nC\n\nE\n\nB\n\nD\n\n");
  // A table beside other text is one paragraph among the others.
  std::vector<textMark> more = grid(3, 2);
  draw(more, "a closing line below the table", 50, 300);
  EXPECT_EQ(pageText(more), "A B C \nD E F \n\na closing line below the table\n\n");
}

TEST(Tables, SizeZeroTextEndsTheSearchAndKeepsEveryWord) {
  // Size-0 text makes zero-size paragraphs whose neighbour links can run in circles.
  std::vector<textMark> marks;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      marks.push_back(mark("w", 100 + 10 * x, 500 - 10 * y, 0, 0));
      marks.push_back(mark("v", 100 + 10 * x, 500 - 10 * y, 0, 0));
    }
  std::string text = pageText(marks);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'w'), 36);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'v'), 36);
}

TEST(Views, MarkOffsetsAndTablesMatchThePageText) {
  std::vector<textMark> marks = grid(3, 2);
  draw(marks, "an exam-", 50, 300);
  draw(marks, "ple here", 50, 288);
  draw(marks, "west", 50, 100);
  draw(marks, "east", 400, 100);
  pageViews v = layoutPage(marks, kPage, common::Limits::Default(), true);
  EXPECT_EQ(v.text, "A B C \nD E F \n\nan example here\n\nwest east\n\n");
  std::string joined;
  for (const TextMark& m : v.marks) {
    EXPECT_EQ(m.Offset, static_cast<std::int64_t>(joined.size())) << m.Text;
    joined += m.Text;
  }
  EXPECT_EQ(joined, v.text);
  // The hyphen's mark is gone and separators are meta marks.
  for (const TextMark& m : v.marks) {
    EXPECT_NE(m.Text, "-");
    EXPECT_EQ(m.Meta, m.Original == " ") << m.Text;
  }
  ASSERT_EQ(v.tables.size(), 1u);
  const TextTable& t = v.tables[0];
  ASSERT_EQ(t.W, 3);
  ASSERT_EQ(t.H, 2);
  EXPECT_EQ(t.Cells[1][2].Text, "F");
  ASSERT_EQ(t.Cells[1][2].Marks.size(), 1u);
  EXPECT_EQ(t.Cells[1][2].Marks[0].Offset, 0);

  // The text road gives the same text without the records.
  std::vector<textMark> again = grid(3, 2);
  draw(again, "an exam-", 50, 300);
  draw(again, "ple here", 50, 288);
  draw(again, "west", 50, 100);
  draw(again, "east", 400, 100);
  EXPECT_EQ(pageText(again), v.text);
}

TEST(Fallbacks, OverTheCapsTextIsKeptInSimplerGroupingAndOrder) {
  // Two columns of unequal length between a heading and a footer.
  auto fixture = [] {
    std::vector<textMark> m;
    draw(m, "A heading that spans both of the columns below it", 50, 700);
    for (int i = 0; i < 3; ++i) draw(m, "left " + std::to_string(i), 50, 650 - 12 * i);
    for (int i = 0; i < 2; ++i) draw(m, "right " + std::to_string(i), 200, 650 - 12 * i);
    draw(m, "A footer line that again spans both of the columns", 50, 560);
    return m;
  };
  static const struct {
    const char* name;
    std::size_t maxWords, maxParagraphs;
    const char* want;
  } cases[] = {
      {"within the caps", 10000, 1500,
       "A heading that spans both of the columns below it\n\nleft 0\nleft 1\nleft 2 right 0\nright 1\n\n"
       "A footer line that again spans both of the columns\n\n"},
      // No reading-order relation: paragraphs by their bottom edges, the shorter column first.
      {"over the paragraph cap", 10000, 3,
       "A heading that spans both of the columns below it\n\nright 0\nright 1 left 0\nleft 1\nleft 2\n\n"
       "A footer line that again spans both of the columns\n\n"},
      // Lines by baseline, each joined to the line above it: the same paragraphs.
      {"over the word cap", 10, 1500,
       "A heading that spans both of the columns below it\n\nleft 0\nleft 1\nleft 2 right 0\nright 1\n\n"
       "A footer line that again spans both of the columns\n\n"},
      {"over both caps", 10, 3,
       "A heading that spans both of the columns below it\n\nright 0\nright 1 left 0\nleft 1\nleft 2\n\n"
       "A footer line that again spans both of the columns\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::Limits limits;
    limits.maxLayoutWords = c.maxWords;
    limits.maxLayoutParagraphs = c.maxParagraphs;
    std::vector<textMark> marks = fixture();
    EXPECT_EQ(layoutPageText(marks, kPage, limits), c.want);
  }
}

TEST(Fallbacks, OverTheWordCapLinesCloserThanADepthBinKeepTheirWords) {
  // Two columns of lines 5 units apart at size 4: lines closer than a depth bin, words half a
  // font size apart, and the columns far apart.
  std::vector<textMark> marks;
  std::vector<std::string> drawn;
  for (int col = 0; col < 2; ++col)
    for (int l = 0; l < 4; ++l) {
      std::string line;
      for (int w = 0; w < 3; ++w) {
        drawn.push_back("c" + std::to_string(col) + "l" + std::to_string(l) + "w" + std::to_string(w));
        line += (w ? " " : "") + drawn.back();
      }
      draw(marks, line, 50 + 200.0 * col, 700 - 5.0 * l, 4);
    }
  common::Limits limits;
  limits.maxLayoutWords = 10;
  EXPECT_EQ(layoutPageText(marks, kPage, limits),
            "c0l0w0 c0l0w1 c0l0w2\nc0l1w0 c0l1w1 c0l1w2\nc0l2w0 c0l2w1 c0l2w2\nc0l3w0 c0l3w1 c0l3w2 "
            "c1l0w0 c1l0w1 c1l0w2\nc1l1w0 c1l1w1 c1l1w2\nc1l2w0 c1l2w1 c1l2w2\nc1l3w0 c1l3w1 c1l3w2\n\n");

  // Duplicates are still removed: 20,000 copies of one glyph are one word.
  std::vector<textMark> overprinted(20000, mark("x", 50, 700, 5, 10));
  EXPECT_EQ(layoutPageText(overprinted, kPage), "x\n\n");
}

TEST(Fallbacks, ThirtyThousandParagraphsKeepEveryWord) {
  const PdfRectangle page{0, 0, 20000, 20000};
  std::vector<textMark> marks;
  const int kSide = 174;  // 174 x 174 > 30,000
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) marks.push_back(mark("w", 100.0 * x, 19900 - 100.0 * y, 5, 10));
  std::string text = layoutPageText(marks, page);
  EXPECT_EQ(std::count(text.begin(), text.end(), 'w'), kSide * kSide);
}

}  // namespace
}  // namespace doriziveze::extractor
