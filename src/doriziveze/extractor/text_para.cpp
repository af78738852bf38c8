// Word bags binned by depth, their division into paragraph bags, and the lines of a paragraph.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {

namespace strutils = internal::strutils;

// Starts a bag from one word, which sets the box, font size and reach that pullWord later extends.
// The bag stores only the pointer.
wordBag newWordBag(textWord* w, double pageHeight) {
  wordBag b;
  b.box = w->box;
  b.fontsize = w->fontsize;
  b.pageHeight = pageHeight;
  b.reach = w->reach;
  b.bins[depthIndex(w->depth)].push_back(w);
  return b;
}

// The list must not be empty, since front() is read at once. Only the bins cover all the words:
// box, fontsize and reach stay those of the first word, and dividePage takes none of the three
// from the page bag.
wordBag makeWordBag(const std::vector<textWord*>& words, double pageHeight) {
  wordBag b = newWordBag(words.front(), pageHeight);
  for (std::size_t i = 1; i < words.size(); ++i) b.bins[depthIndex(words[i]->depth)].push_back(words[i]);
  b.sort();
  return b;
}

std::vector<int> wordBag::depthIndexes() const {
  std::vector<int> keys;
  keys.reserve(bins.size());
  for (const auto& [k, _] : bins) keys.push_back(k);
  return keys;
}

// Clamps to the bins in use, so the map must hold at least one, which depthBand checks first. A
// depth outside the bag lands on the nearest end bin: with bins 3 to 7, index 9 becomes 7. A band
// can thus return words outside it, which is why scanBand and arrangeText test each word's depth
// again.
int wordBag::getDepthIdx(double depth) const {
  int i = depthIndex(depth);
  return std::clamp(i, bins.begin()->first, bins.rbegin()->first);
}

// Returns a copy of the keys, so callers can go on looping while words are removed and bins vanish
// from the map.
std::vector<int> wordBag::depthRange(int minIdx, int maxIdx) const {
  std::vector<int> keys;
  for (auto it = bins.lower_bound(minIdx); it != bins.end() && it->first <= maxIdx; ++it) keys.push_back(it->first);
  return keys;
}

std::vector<int> wordBag::depthBand(double minDepth, double maxDepth) const {
  if (bins.empty()) return {};
  return depthRange(getDepthIdx(minDepth), getDepthIdx(maxDepth));
}

// Moves one word between bags under the same bin index. Box, font size and reach only ever grow
// here, and the word goes to the end of its bin, so the bin needs a sort before its order can be
// relied on.
void wordBag::pullWord(wordBag& from, textWord* w, int depthIdx) {
  bins[depthIdx].push_back(w);
  box = rectUnion(box, w->box);
  if (w->fontsize > fontsize) fontsize = w->fontsize;
  reach = std::fmax(reach, w->reach);
  from.removeWord(w, depthIdx);
}

// An emptied bin is erased at once, so the first and last keys always bound the depths still in
// use. The box is not shrunk; arrangeText relies on that when it reads the box after taking out
// every word.
void wordBag::removeWord(textWord* w, int depthIdx) {
  auto it = bins.find(depthIdx);
  if (it == bins.end()) return;
  auto& v = it->second;
  auto pos = std::find(v.begin(), v.end(), w);
  if (pos != v.end()) v.erase(pos);
  if (v.empty()) bins.erase(it);
}

void wordBag::sort() {
  for (auto& [_, v] : bins)
    stableSortBy(v, [](const textWord* a, const textWord* b) { return diffReading(*a, *b) < 0; });
}

void wordBag::absorb(wordBag& other) {
  for (int k : other.depthIndexes()) {
    // Works on a copy because pullWord erases from this very bin, and drops the bin itself with
    // its last word.
    std::vector<textWord*> ws = other.bins[k];
    for (textWord* w : ws) pullWord(other, w, k);
  }
}

// Finds the bin whose first word starts furthest left, within four font sizes below the given bin,
// which must hold a word. Index 10 with a 12 point word searches depths 66 to 114. The comparison
// is strict, so the given bin wins a tie.
int wordBag::firstReadingIndex(int minDepthIdx) const {
  const textWord* w0 = firstWord(minDepthIdx);
  double minDepth = static_cast<double>(minDepthIdx + 1) * 6;
  double maxDepth = minDepth + 4 * w0->fontsize;
  int best = minDepthIdx;
  for (int k : depthBand(minDepth, maxDepth))
    if (firstWord(k)->box.Llx < firstWord(best)->box.Llx) best = k;
  return best;
}

namespace {

using Overlap = std::function<bool(const wordBag&, const textWord&)>;

// Counts the page words that fit the paragraph by depth, overlap and font size, and moves them
// over unless detectOnly is set. The bins are chosen once from the starting depths; widening the
// range on the way admits more words from those bins only, so callers scan again to reach further.
int scanBand(wordBag& page, wordBag& para, const Overlap& overlap, double minDepth, double maxDepth, double fontTol,
             bool detectOnly, bool freezeDepth) {
  double fontsize = para.fontsize;
  double lineDepth = 0.5 * fontsize;
  int n = 0;
  for (int k : page.depthBand(minDepth - lineDepth, maxDepth + lineDepth)) {
    auto it = page.bins.find(k);
    if (it == page.bins.end()) continue;
    std::vector<textWord*> ws = it->second;
    for (textWord* w : ws) {
      if (!(minDepth - lineDepth <= w->depth && w->depth <= maxDepth + lineDepth)) continue;
      if (!overlap(para, *w)) continue;
      // The smaller of two ratios is used, which is lenient to small words. Against size 10, a
      // word of 13 scores 0.3 and a word of 3 also scores 0.3. A smaller word never scores above
      // 0.5, so a tolerance of 0.7 turns away only words larger than 17.
      double fontRatio = std::min(std::fabs(w->fontsize - fontsize) / fontsize, w->fontsize / fontsize);
      if (fontTol > 0 && fontRatio > fontTol) continue;
      if (!detectOnly) para.pullWord(page, w, k);
      if (!freezeDepth) {
        minDepth = std::min(minDepth, w->depth);
        maxDepth = std::max(maxDepth, w->depth);
      }
      ++n;
      // Leaves only the word loop, so a detecting scan counts the bins with a match, not the
      // words.
      if (detectOnly) break;
    }
  }
  return n;
}

}  // namespace

// Takes a seed word off the page, grows a paragraph around it until nothing more fits, and repeats
// until the bins are used up. The page bag is drained on the way.
std::vector<wordBag> dividePage(wordBag& pageWords, double pageHeight) {
  std::vector<wordBag> result;
  for (int d : pageWords.depthIndexes()) {
   while (!pageWords.empty(d)) {
    // The seed may come from a deeper bin than d, which is why the outer loop stays on d until
    // that bin is empty.
    int f = pageWords.firstReadingIndex(d);
    textWord* w = pageWords.firstWord(f);
    wordBag para = newWordBag(w, pageHeight);
    pageWords.removeWord(w, f);
    const double c = para.fontsize;
    const double maxIntraReadingGap = 0.4 * c;
    const Overlap vertical = [](const wordBag& p, const textWord& x) { return readingOverlapPlusGap(p, x, 0.0); };
    // A word that a drawn space joins to one of the paragraph's is as near as the space makes it.
    const Overlap horizontal = [maxIntraReadingGap](const wordBag& p, const textWord& x) {
      // With c at 10 and the right edge at 200, a word must start before 204 to join; a reach of
      // 215 moves that limit to 219. The box is read afresh for each word, so a word just pulled
      // in can bring in the next.
      return x.box.Llx < std::fmax(p.box.Urx, p.reach) + maxIntraReadingGap && x.box.Urx > p.box.Llx - maxIntraReadingGap;
    };
    const Overlap left = [c](const wordBag& p, const textWord& x) { return readingOverlapLeft(p, x, c); };
    for (;;) {
      int nv = scanBand(pageWords, para, vertical, para.minDepth() - c, para.maxDepth() + c, 0.04, false, false);
      int nh = scanBand(pageWords, para, horizontal, para.minDepth(), para.maxDepth(), 0.7, false, false);
      // Each pulled word can enlarge the box and bring others into range, so both scans repeat
      // until neither finds anything. Only then is the looser left test tried.
      if (nv + nh > 0) continue;
      int n = scanBand(pageWords, para, left, para.minDepth(), para.maxDepth(), 0.1, true, false);
      if (n <= 0) break;
      // Many matches that are still sparse for the paragraph's height end the growth. With a
      // height of 480 and size 12 the limit is 0.3 * 40 = 12, so 11 or 12 matching bins stop it
      // and 13 do not.
      if (n > 10 && n <= 0.3 * (para.maxDepth() - para.minDepth()) / para.fontsize) break;
      // Pulls with the depth range frozen, so these words cannot stretch it during the scan.
      // Another round follows only if a word moved, so the loop ends.
      if (scanBand(pageWords, para, left, para.minDepth(), para.maxDepth(), 0.1, false, true) <= 0) break;
    }
    result.push_back(std::move(para));
   }
  }
  return result;
}

std::vector<wordBag> mergeWordBags(std::vector<wordBag> paraWords) {
  if (paraWords.size() < 2) return paraWords;
  auto area = [](const wordBag& b) { return std::fabs(b.box.Urx - b.box.Llx) * std::fabs(b.box.Ury - b.box.Lly); };
  auto height = [](const wordBag& b) { return std::fabs(b.box.Ury - b.box.Lly); };
  // Largest first, so that an outer bag comes up before the smaller ones inside it and can absorb
  // them.
  stableSortBy(paraWords, [&](const wordBag& a, const wordBag& b) {
    double aa = area(a), ab = area(b);
    if (aa != ab) return aa > ab;
    return height(a) > height(b);
  });
  std::vector<bool> absorbed(paraWords.size(), false);
  std::vector<wordBag> result;
  for (std::size_t i0 = 0; i0 < paraWords.size(); ++i0) {
    if (absorbed[i0]) continue;
    wordBag& p0 = paraWords[i0];
    for (std::size_t i1 = i0 + 1; i1 < paraWords.size(); ++i1) {
      if (absorbed[i1]) continue;
      const PdfRectangle& a = p0.box;
      const PdfRectangle& b = paraWords[i1].box;
      // The left side may stick out by one font size, the other three not at all: from a left edge
      // of 100 at size 12, a bag starting at 88 still fits. Absorbing can move that edge and raise
      // the font size, which changes the test for the bags that follow.
      if (b.Llx >= a.Llx - p0.fontsize && b.Urx <= a.Urx && b.Lly >= a.Lly && b.Ury <= a.Ury) {
        p0.absorb(paraWords[i1]);
        absorbed[i1] = true;
      }
    }
    result.push_back(std::move(p0));
  }
  return result;
}

// -- lines

textLine newTextLine(textWord* first) {
  textLine line;
  // Box, depth and size are set before appendWord, which unions and compares against them.
  line.box = first->box;
  line.depth = first->depth;
  line.fontsize = first->fontsize;
  line.appendWord(first);
  return line;
}

void textLine::appendWord(textWord* w) {
  words.push_back(w);
  box = rectUnion(box, w->box);
  if (w->fontsize > fontsize) fontsize = w->fontsize;
  if (w->depth > depth) depth = w->depth;
}

// Flags words a visible gap apart, 0.24 at size 12, and text() turns each flag into a space. It
// must therefore run after the last append and before the text is read.
void textLine::markWordBoundaries() {
  double maxGap = 0.02 * fontsize;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (gapReading(*words[i], *words[i - 1]) >= maxGap) words[i]->newWord = true;
}

std::string textLine::text() const {
  std::string s;
  for (const textWord* w : words) {
    if (w->newWord) s += ' ';
    s += w->text;
  }
  return s;
}

namespace {

bool isHyphenRune(char32_t r) {
  switch (r) {
    case 0x2D: case 0xAD: case 0x58A: case 0x1806: case 0x2010: case 0x2011: case 0x2E17: case 0x30FB:
    case 0xFE63: case 0xFF0D: case 0xFF65:
      return true;
    default:
      return false;
  }
}

bool isSpaceRune(char32_t r) { return isTextSpace(strutils::EncodeUTF8(std::u32string(1, r))); }

}  // namespace

// Asks for at least four code points and no space before the hyphen: "abc-" passes, "ab-" and "abc
// -" do not.
bool endsInHyphen(const std::u32string& r) {
  return r.size() >= 4 && isHyphenRune(r.back()) && !isSpaceRune(r[r.size() - 2]);
}

bool textLine::endsInHyphen() const { return extractor::endsInHyphen(strutils::DecodeUTF8(text())); }

void removeDuplicates(wordBag& bag) {
  // Every word is compared with the words before it (by bin, then reading order) of the same
  // size, not only with the first of its bin, so a line drawn twice a little apart (fake bold,
  // shadows) comes out once. The grid finds the candidates without comparing all pairs.
  std::size_t n = 0;
  for (const auto& [_, v] : bag.bins) n += v.size();
  std::vector<const textWord*> kept;
  kept.reserve(n);
  nearGrid grid(n);
  for (auto it = bag.bins.begin(); it != bag.bins.end();) {
    auto& v = it->second;
    std::erase_if(v, [&](textWord* w) {
      const double delta = 0.2 * w->fontsize;
      // Words with a zero, negative, NaN or huge size are kept without comparison. The upper bound
      // also keeps the cast below within 64 bits.
      if (!(delta > 0) || !(w->fontsize < 1e12)) return false;
      const auto cls = static_cast<std::uint64_t>(w->fontsize * 1024 + 0.5);
      // The index given to the grid is the place the word takes in kept, so the word must be
      // pushed whenever no duplicate is found, or later lookups would read the wrong entry.
      const bool dup = grid.findOrPut(cls, w->box.Llx, w->box.Lly, delta, static_cast<std::uint32_t>(kept.size()),
                                      [&](std::uint32_t i) {
                                        const textWord* k = kept[i];
                                        return std::fabs(k->box.Llx - w->box.Llx) < delta &&
                                               std::fabs(k->box.Lly - w->box.Lly) < delta &&
                                               std::fabs(k->box.Urx - w->box.Urx) < delta &&
                                               std::fabs(k->box.Ury - w->box.Ury) < delta && k->text == w->text;
                                      });
      if (!dup) kept.push_back(w);
      return dup;
    });
    it = v.empty() ? bag.bins.erase(it) : std::next(it);
  }
}

std::unique_ptr<textPara> arrangeText(wordBag& bag) {
  // Bins filled by pullWord are in the order of pulling. Sorting comes first because the code
  // below takes the front word of a bin as its leftmost.
  bag.sort();
  removeDuplicates(bag);
  std::vector<textLine> lines;
  for (int d : bag.depthIndexes()) {
    while (!bag.empty(d)) {
      int f = bag.firstReadingIndex(d);
      textWord* first = bag.firstWord(f);
      textLine line = newTextLine(first);
      bag.removeWord(first, f);
      const double fontsize = first->fontsize;
      // The band is fixed by the first word and does not drift as the line grows: depth 100 at
      // size 10 accepts 95 to 105.
      const double minDepth = first->depth - 0.5 * fontsize, maxDepth = first->depth + 0.5 * fontsize;
      const double maxIntraWordGap = 1.4 * fontsize, maxIntraLineOverlap = 0.46 * fontsize;
      for (;;) {
        textWord* next = nullptr;
        int nextBin = 0;
        bool stop = false;
        for (int k : bag.depthBand(minDepth, maxDepth)) {
          textWord* cand = nullptr;
          for (textWord* w : bag.bins[k])
            if (minDepth <= w->depth && w->depth <= maxDepth) {
              cand = w;
              break;
            }
          if (cand == nullptr) continue;
          double gap = gapReading(*cand, *line.words.back());
          // A candidate that starts well back over the line's end, by more than 4.6 at size 10,
          // closes the line and is left to seed another. Too wide a gap only skips that bin, as
          // another bin may hold a nearer word.
          if (gap < -maxIntraLineOverlap) {
            stop = true;
            break;
          }
          if (gap > maxIntraWordGap) continue;
          if (next != nullptr && next->box.Llx <= cand->box.Llx) continue;
          next = cand;
          nextBin = k;
        }
        if (stop || next == nullptr) break;
        line.appendWord(next);
        bag.removeWord(next, nextBin);
      }
      line.markWordBoundaries();
      lines.push_back(std::move(line));
    }
  }
  if (lines.empty()) return nullptr;
  stableSortBy(lines, [](const textLine& a, const textLine& b) { return diffDepthReading(a, b) < 0; });
  auto para = std::make_unique<textPara>();
  para->box = bag.box;
  para->eBBox = bag.box;
  para->lines = std::move(lines);
  return para;
}

void textPara::writeCellText(std::string& w) const {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string lineText = lines[i].text();
    bool last = i + 1 == lines.size();
    // Joins a word split across lines: "infor-" and "mation" give "information", with no
    // separator. The last line keeps its hyphen, having nothing to join.
    if (!last && lines[i].endsInHyphen()) {
      std::u32string r = strutils::DecodeUTF8(lineText);
      r.pop_back();
      w += strutils::EncodeUTF8(r);
      continue;
    }
    w += lineText;
    // Lines at the same depth are pieces of one row, parted by a wide gap, so a space joins them
    // and not a line break.
    if (!last) w += isZero(lines[i].depth - lines[i + 1].depth) ? " " : "\n";
  }
}

std::string textPara::text() const {
  std::string s;
  writeText(s);
  return s;
}

}  // namespace doriziveze::extractor
