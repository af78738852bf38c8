// Layout of one orientation view of a page: marks grouped into words, words into paragraph
// bags, bags into paragraphs of lines, and paragraphs into reading order and page text.
// Ownership: a TextLayout owns its words, lines and paragraphs; words point at marks that
// belong to the page and outlive the layout (diacritic merging rewrites their text).
// Thread safety: one layout belongs to the one caller that made it.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/extractor/layout_geometry.h"
#include "doriziveze/extractor/text_mark.h"

namespace doriziveze::extractor {

struct textWord {
  PdfRectangle box;
  double depth = 0;
  std::string text;
  std::vector<textMark*> marks;
  double fontsize = 0;
  bool newWord = false;
  // Where a space the page drew after the word, on its baseline, ends at the next word: that
  // word's left edge. -inf when no drawn space joins the word to another. Full-width spaces
  // (CJK text) are a font size wide, as wide as the gap between columns.
  double reach = -std::numeric_limits<double>::infinity();

  const PdfRectangle& bbox() const { return box; }
  void appendMark(textMark* m, const PdfRectangle& pageSize);
  void addDiacritic(const std::string& combining);
  std::string computeText() const;
  std::string String() const;
};

textWord newTextWord(textMark* m, const PdfRectangle& pageSize);
// The marks without those drawn again at almost the same place: a mark of the same text, font
// and size as an earlier one whose box starts within 0.2 font sizes of it (along the line also
// within half its width) is left out. Fake bold and shadows draw a line several times a
// fraction of a point apart; their marks would interleave into the words. Order is kept.
std::vector<textMark*> removeDuplicateMarks(const std::vector<textMark*>& marks);
// Words of one view's marks (in drawing order); the words are stored in `store`, which keeps
// their addresses stable, and returned in completion order.
std::vector<textWord*> makeTextWords(const std::vector<textMark*>& marks, const PdfRectangle& pageSize,
                                     std::vector<std::unique_ptr<textWord>>& store);

// Every code point of s has the White_Space property; an empty text counts.
bool isTextSpace(std::string_view s);
// The combining mark of a text that is exactly one spacing diacritic, or empty.
std::string combiningDiacritic(std::string_view s);
std::string nfkc(const std::string& s);

struct wordBag {
  PdfRectangle box;
  double fontsize = 0;
  double pageHeight = 0;
  double reach = -std::numeric_limits<double>::infinity();  // the largest reach of its words
  std::map<int, std::vector<textWord*>> bins;

  const PdfRectangle& bbox() const { return box; }
  double minDepth() const { return pageHeight - (box.Ury - fontsize); }
  double maxDepth() const { return pageHeight - box.Lly; }
  std::vector<int> depthIndexes() const;
  bool empty(int depthIdx) const { return bins.find(depthIdx) == bins.end(); }
  textWord* firstWord(int depthIdx) const { return bins.at(depthIdx).front(); }
  int getDepthIdx(double depth) const;
  std::vector<int> depthRange(int minIdx, int maxIdx) const;
  std::vector<int> depthBand(double minDepth, double maxDepth) const;
  void pullWord(wordBag& from, textWord* w, int depthIdx);
  void removeWord(textWord* w, int depthIdx);
  void sort();
  void absorb(wordBag& other);
  int firstReadingIndex(int minDepthIdx) const;
};

wordBag newWordBag(textWord* w, double pageHeight);
wordBag makeWordBag(const std::vector<textWord*>& words, double pageHeight);
std::vector<wordBag> dividePage(wordBag& pageWords, double pageHeight);
std::vector<wordBag> mergeWordBags(std::vector<wordBag> paraWords);

struct textLine {
  PdfRectangle box;
  double depth = 0;
  std::vector<textWord*> words;
  double fontsize = 0;

  const PdfRectangle& bbox() const { return box; }
  void appendWord(textWord* w);
  void markWordBoundaries();
  std::string text() const;
  bool endsInHyphen() const;
};

// A line holding `first` alone.
textLine newTextLine(textWord* first);
bool endsInHyphen(const std::u32string& runes);

struct textTable;

struct textPara {
  PdfRectangle box;
  PdfRectangle eBBox;
  std::vector<textLine> lines;
  std::unique_ptr<textTable> table;  // set only for the paragraph that stands for a table
  bool isCell = false;
  // Unique nearest neighbours on each side, set by the table search.
  textPara* left = nullptr;
  textPara* right = nullptr;
  textPara* above = nullptr;
  textPara* below = nullptr;

  textPara();
  ~textPara();
  const PdfRectangle& bbox() const { return box; }
  double depth() const;
  void writeText(std::string& w) const;
  void writeCellText(std::string& w) const;
  std::string text() const;
  // The view marks of the paragraph's lines (a table's cells), offsets running on from *offset.
  void toTextMarks(std::vector<TextMark>& out, std::int64_t& offset) const;
  void toCellTextMarks(std::vector<TextMark>& out, std::int64_t& offset) const;
};

// A grid of paragraphs; cell (x, y) is column x from the left, row y from the top.
struct textTable {
  PdfRectangle box;  // left zero: the table paragraph carries the box
  int w = 0;
  int h = 0;
  std::unordered_map<std::uint64_t, textPara*> cells;

  static std::uint64_t cellIndex(int x, int y) {
    return (static_cast<std::uint64_t>(x) << 24) + static_cast<std::uint64_t>(y);
  }
  textPara* get(int x, int y) const {
    auto it = cells.find(cellIndex(x, y));
    return it == cells.end() ? nullptr : it->second;
  }
  void put(int x, int y, textPara* p) { cells[cellIndex(x, y)] = p; }
  PdfRectangle computeBbox() const;
  const PdfRectangle& bbox() const { return box; }
  void writeText(std::string& w) const;
};

// Removes words drawn again at almost the same place with the same text.
void removeDuplicates(wordBag& bag);
// The paragraph of a bag, or none when the bag yields no line.
std::unique_ptr<textPara> arrangeText(wordBag& bag);

using paraList = std::vector<textPara*>;

// Indices of the paragraphs whose closed [Llx, Urx] (x) or [Lly, Ury] (y) intervals meet
// each paragraph's, by a sorted sweep.
std::vector<std::vector<std::size_t>> xNeighbours(const paraList& paras);
std::vector<std::vector<std::size_t>> yNeighbours(const paraList& paras);
void addNeighbours(paraList& paras);
// With 6 or more paragraphs, tables found among them replace their cells by one table
// paragraph each (stored in `store`); the list otherwise unchanged.
paraList extractTables(paraList paras, std::vector<std::unique_ptr<textPara>>& store);

bool sameLine(const textPara& a, const textPara& b);
// Reading order; with more than `maxPairwise` paragraphs, only the depth-then-reading sort.
void sortReadingOrder(paraList& paras, std::size_t maxPairwise = SIZE_MAX);
void writeText(const paraList& paras, std::string& w);

// What one view's layout owns: words and paragraphs (table paragraphs included).
struct layoutStore {
  std::vector<std::unique_ptr<textWord>> words;
  std::vector<std::unique_ptr<textPara>> paras;
};

// The paragraphs of one view in reading order; they live in `store`. Views with more words
// than limits.maxLayoutWords, or more paragraphs than limits.maxLayoutParagraphs, take the
// simpler grouping and order described with those limits.
paraList makeTextPage(const std::vector<textMark*>& marks, const PdfRectangle& pageSize, const common::Limits& limits,
                      layoutStore& store);

// The records of the page views: marks with their offsets in the page text, and tables.
struct TableCell {
  std::string Text;
  std::vector<TextMark> Marks;
};
struct TextTable {
  int W = 0;
  int H = 0;
  std::vector<std::vector<TableCell>> Cells;  // Cells[y][x]
};
struct pageViews {
  std::string text;
  std::vector<TextMark> marks;
  std::vector<TextTable> tables;
};

// The page text of a page's marks, view by view (0, 90, 180, 270), and with `records` the
// view marks and tables too. The marks' texts may be rewritten by diacritic merging.
pageViews layoutPage(std::vector<textMark>& marks, const PdfRectangle& pageSize, const common::Limits& limits,
                     bool records);
std::string layoutPageText(std::vector<textMark>& marks, const PdfRectangle& pageSize,
                           const common::Limits& limits = common::Limits::Default());

}  // namespace doriziveze::extractor
