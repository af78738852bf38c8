// Layout of one orientation view of a page: marks grouped into words, words into paragraph
// bags, bags into paragraphs of lines, and paragraphs into reading order and page text.
// Ownership: a TextLayout owns its words, lines and paragraphs; words point at marks that
// belong to the page and outlive the layout (diacritic merging rewrites their text).
// Thread safety: one layout belongs to the one caller that made it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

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

  const PdfRectangle& bbox() const { return box; }
  void appendMark(textMark* m, const PdfRectangle& pageSize);
  void addDiacritic(const std::string& combining);
  std::string computeText() const;
  std::string String() const;
};

textWord newTextWord(textMark* m, const PdfRectangle& pageSize);
// Words of one view's marks (in drawing order); the words are stored in `store`, which keeps
// their addresses stable, and returned in completion order.
std::vector<textWord*> makeTextWords(const std::vector<textMark*>& marks, const PdfRectangle& pageSize,
                                     std::vector<std::unique_ptr<textWord>>& store);

// Every code point of s has the White_Space property; an empty text counts.
bool isTextSpace(const std::string& s);
// The combining mark of a text that is exactly one spacing diacritic, or empty.
std::string combiningDiacritic(const std::string& s);
std::string nfkc(const std::string& s);

struct wordBag {
  PdfRectangle box;
  double fontsize = 0;
  double pageHeight = 0;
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

bool endsInHyphen(const std::u32string& runes);

struct textPara {
  PdfRectangle box;
  PdfRectangle eBBox;
  std::vector<textLine> lines;

  const PdfRectangle& bbox() const { return box; }
  double depth() const { return lines.empty() ? 0 : lines.front().depth; }
  void writeText(std::string& w) const { writeCellText(w); }
  void writeCellText(std::string& w) const;
  std::string text() const;
};

// Removes words drawn again at almost the same place with the same text.
void removeDuplicates(wordBag& bag);
// The paragraph of a bag, or none when the bag yields no line.
std::unique_ptr<textPara> arrangeText(wordBag& bag);

using paraList = std::vector<textPara*>;

bool sameLine(const textPara& a, const textPara& b);
void sortReadingOrder(paraList& paras);
void writeText(const paraList& paras, std::string& w);

// The paragraphs of one view in reading order; they live in `store`.
paraList makeTextPage(const std::vector<textMark*>& marks, const PdfRectangle& pageSize,
                      std::vector<std::unique_ptr<textWord>>& words,
                      std::vector<std::unique_ptr<textPara>>& store);

// The page text of a page's marks, view by view (0, 90, 180, 270). The marks' texts may be
// rewritten by diacritic merging.
std::string layoutPageText(std::vector<textMark>& marks, const PdfRectangle& pageSize);

}  // namespace doriziveze::extractor
