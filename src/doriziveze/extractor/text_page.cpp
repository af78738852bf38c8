// Reading order of a view's paragraphs and the page text.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "doriziveze/common/logger.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::extractor {

using common::Log;

// Decides the separator between neighbouring paragraphs both in writeText and in the view marks;
// the two must keep using the same test or the offsets drift from the text.
bool sameLine(const textPara& a, const textPara& b) { return isZero(a.depth() - b.depth()); }

namespace {

// Widens each paragraph's box sideways over the paragraphs below it, up to its nearest neighbours
// on the left and right, so that a short line above a wide column counts as spanning it. The
// result goes to eBBox and `box` stays as it was. The work grows with the square of the paragraph
// count.
void computeEBBoxes(paraList& paras) {
  for (textPara* p : paras) p->eBBox = p->box;
  auto nb = yNeighbours(paras);
  for (std::size_t ai = 0; ai < paras.size(); ++ai) {
    textPara* a = paras[ai];
    // The limits stand for "no neighbour on that side" until one is found. Paragraphs earlier in
    // the list have been widened by now, and their widened edges count.
    double llx = -1e9, urx = 1e9;
    for (std::size_t bi : nb[ai]) {
      const textPara* b = paras[bi];
      if (b->eBBox.Urx < a->eBBox.Llx) llx = std::max(llx, b->eBBox.Urx);
      else if (a->eBBox.Urx < b->eBBox.Llx) urx = std::min(urx, b->eBBox.Llx);
    }
    for (std::size_t bi = 0; bi < paras.size(); ++bi) {
      if (bi == ai) continue;
      const textPara* b = paras[bi];
      // Takes only paragraphs whose top is at or below this one's bottom.
      if (!(b->box.Ury <= a->box.Lly)) continue;
      // With a from 100 to 200 and a right limit of 400, a paragraph below from 150 to 350 moves
      // the right edge to 350, while one from 150 to 450 changes nothing. Each paragraph below
      // moves at most one edge, the left one being tried first.
      if (llx <= b->eBBox.Llx && b->eBBox.Llx < a->eBBox.Llx) a->eBBox.Llx = b->eBBox.Llx;
      else if (a->eBBox.Urx < b->eBBox.Urx && b->eBBox.Urx <= urx) a->eBBox.Urx = b->eBBox.Urx;
    }
  }
}

// Answers which of two paragraphs is read first. It keeps a reference to the list and positions
// into it, so the list must not be reordered while this is in use.
struct Ordering {
  const paraList& paras;
  std::vector<std::size_t> byLly;

  explicit Ordering(const paraList& p) : paras(p) {
    for (std::size_t i = 0; i < p.size(); ++i) byLly.push_back(i);
    stableSortBy(byLly, [&](std::size_t a, std::size_t b) { return p[a]->box.Lly < p[b]->box.Lly; });
  }
  // Positions [first, last) of byLly with lo <= Lly <= hi.
  std::pair<std::size_t, std::size_t> llyRange(double lo, double hi) const {
    auto first = std::partition_point(byLly.begin(), byLly.end(), [&](std::size_t i) { return paras[i]->box.Lly < lo; });
    auto last = std::partition_point(byLly.begin(), byLly.end(), [&](std::size_t i) { return paras[i]->box.Lly <= hi; });
    // Bounds in the wrong order would put last before first; the range is then made empty.
    if (last < first) last = first;
    return {static_cast<std::size_t>(first - byLly.begin()), static_cast<std::size_t>(last - byLly.begin())};
  }
  // Two cases make i come before j: their widened boxes overlap sideways and i is lower-bounded
  // higher on the page, or i lies wholly to the left of j and no third paragraph bridges the gap
  // between them. The relation is not guaranteed to be transitive or free of cycles.
  bool readBefore(std::size_t i, std::size_t j) const {
    const textPara* a = paras[i];
    const textPara* b = paras[j];
    if (a->eBBox.Urx >= b->eBBox.Llx && a->eBBox.Llx <= b->eBBox.Urx && a->box.Lly > b->box.Lly) return true;
    if (!(a->eBBox.Urx < b->eBBox.Llx)) return false;
    double lo = std::min(a->box.Lly, b->box.Lly), hi = std::max(a->box.Lly, b->box.Lly);
    // As a is left of b here, llx is b's left edge and urx is a's right edge. With columns 50 to
    // 250 and 300 to 500, a heading from 50 to 500 whose bottom lies between theirs reaches both
    // edges, so the left column is not read ahead across it.
    double llx = std::max(a->eBBox.Llx, b->eBBox.Llx), urx = std::min(a->eBBox.Urx, b->eBBox.Urx);
    auto [first, last] = llyRange(lo, hi);
    for (std::size_t p = first; p < last; ++p) {
      std::size_t k = byLly[p];
      // The range includes both ends, so i and j themselves turn up in it.
      if (k == i || k == j) continue;
      const textPara* c = paras[k];
      if (c->eBBox.Llx <= urx && c->eBBox.Urx >= llx) return false;
    }
    return true;
  }
};

// Depth-first post-order over readBefore, reversed; an explicit stack keeps deep chains off
// the call stack.
std::vector<std::size_t> topoOrder(const paraList& paras) {
  const std::size_t n = paras.size();
  Ordering ord(paras);
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> order;
  struct Frame {
    std::size_t idx, next;
  };
  std::vector<Frame> stack;
  for (std::size_t root = 0; root < n; ++root) {
    if (visited[root]) continue;
    // Marked when pushed, not when finished, so each paragraph is placed once and a cycle in
    // readBefore cannot loop forever.
    visited[root] = true;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      // This reference is dead after the push_back below, which may move the stack; the loop
      // therefore breaks at once and fetches the frame again.
      Frame& f = stack.back();
      bool descended = false;
      while (f.next < n) {
        // The position is advanced before descending, so the scan resumes after this paragraph
        // when the frame comes back to the top.
        std::size_t i = f.next++;
        if (!visited[i] && ord.readBefore(f.idx, i)) {
          visited[i] = true;
          stack.push_back({i, 0});
          descended = true;
          break;
        }
      }
      if (descended) continue;
      order.push_back(stack.back().idx);
      stack.pop_back();
    }
  }
  // A paragraph is appended after those reached from it: if a reads before b, the walk gives b, a,
  // and the reversal a, b.
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

void sortReadingOrder(paraList& paras, std::size_t maxPairwise) {
  if (paras.size() < 2) return;
  const bool pairwise = paras.size() <= maxPairwise;
  // Needed before topoOrder, whose tests read eBBox. Over the limit this quadratic step is skipped
  // and eBBox keeps what the grouping gave it.
  if (pairwise) computeEBBoxes(paras);
  // Also matters when the pairwise order follows, since the walk takes its roots and successors in
  // this order.
  stableSortBy(paras, [](const textPara* a, const textPara* b) { return diffDepthReading(*a, *b) < 0; });
  if (!pairwise) {
    Log.Debug("sortReadingOrder: {} paragraphs, over the limit: depth order only", paras.size());
    return;
  }
  std::vector<std::size_t> order = topoOrder(paras);
  paraList sorted;
  sorted.reserve(paras.size());
  // The order holds positions in the list as just sorted, so the result is gathered in a second
  // list instead of moving entries in place.
  for (std::size_t k : order) sorted.push_back(paras[k]);
  paras = std::move(sorted);
}

void writeText(const paraList& paras, std::string& w) {
  for (std::size_t i = 0; i < paras.size(); ++i) {
    paras[i]->writeText(w);
    if (i + 1 < paras.size()) w += sameLine(*paras[i], *paras[i + 1]) ? " " : "\n\n";
  }
  // Written for an empty list too, so a page without paragraphs gives two newlines; toTextMarks
  // does the same.
  w += "\n\n";
}

namespace {

// The fallback grouping of a view with too many words for the bin scans, in n log n: after
// duplicate removal the words are sorted by depth; words within half a font size below the
// shallowest word of a run make one baseline; along it, in reading order, a gap wider than the
// line search takes (1.4 font sizes) starts another line. A line joins the paragraph of the
// line above it on the baseline before when the two overlap along the reading direction, lie
// within 1.5 font sizes of each other and have nearly the same font size; each line above
// takes one line below, matched left to right.
void paragraphsByLines(wordBag& pageWords, paraList& paras, layoutStore& store) {
  removeDuplicates(pageWords);
  std::vector<textWord*> words;
  for (auto& [_, bin] : pageWords.bins) words.insert(words.end(), bin.begin(), bin.end());
  // The bag is used up here. The words themselves belong to the layout store and stay valid.
  pageWords.bins.clear();
  stableSortBy(words, [](const textWord* a, const textWord* b) {
    return a->depth < b->depth || (a->depth == b->depth && a->box.Llx < b->box.Llx);
  });
  struct placed {
    textPara* para;
    const textLine* line;
  };
  std::vector<placed> above, here;
  std::vector<textWord*> run;
  for (std::size_t i = 0; i < words.size();) {
    // Fixed by the shallowest word, so a slanting row cannot stretch the band step by step: a size
    // 12 word at depth 100 takes words down to depth 106.
    const double bandEnd = words[i]->depth + 0.5 * words[i]->fontsize;
    run.clear();
    // The first word is taken without the depth test, which guarantees that every round consumes a
    // word and the loop ends.
    for (; i < words.size() && (run.empty() || words[i]->depth <= bandEnd); ++i) run.push_back(words[i]);
    stableSortBy(run, [](const textWord* a, const textWord* b) { return a->box.Llx < b->box.Llx; });
    here.clear();
    std::size_t j = 0;  // the next line above that may take a line of this baseline
    for (std::size_t k = 0; k < run.size();) {
      textLine line = newTextLine(run[k]);
      // Measured on the line's first word: at size 10 a gap of 14 still continues the line.
      const double maxIntraWordGap = 1.4 * run[k]->fontsize;
      for (++k; k < run.size() && run[k]->box.Llx - line.box.Urx <= maxIntraWordGap; ++k) line.appendWord(run[k]);
      line.markWordBoundaries();
      while (j < above.size() && above[j].line->box.Urx < line.box.Llx) ++j;
      textPara* para = nullptr;
      if (j < above.size()) {
        const textLine& up = *above[j].line;
        // The skip above has ensured that the upper line reaches this one's left edge, so this
        // comparison completes the overlap test. For an upper line of size 10, sizes from 9.6 to
        // 10.4 are close enough.
        if (up.box.Llx <= line.box.Urx && line.depth - up.depth <= 1.5 * up.fontsize &&
            std::fabs(line.fontsize - up.fontsize) <= 0.04 * up.fontsize) {
          para = above[j].para;
          // Besides giving the upper line a single successor, this moves past a pointer that the
          // push_back into the same paragraph's lines may invalidate.
          ++j;
        }
      }
      if (para == nullptr) {
        auto p = std::make_unique<textPara>();
        p->box = line.box;
        para = p.get();
        paras.push_back(para);
        store.paras.push_back(std::move(p));
      } else {
        para->box = rectUnion(para->box, line.box);
      }
      para->lines.push_back(std::move(line));
      here.push_back({para, nullptr});
    }
    // The lines' addresses are fixed only once this baseline's lines are all stored.
    for (placed& h : here) h.line = &h.para->lines.back();
    std::swap(above, here);
  }
  // sortReadingOrder does not compute eBBox when there are too many paragraphs, so it gets a
  // defined value here.
  for (textPara* p : paras) p->eBBox = p->box;
}

}  // namespace

// Runs one view from marks to ordered paragraphs: duplicates out, words, bags, paragraphs, tables,
// order. The returned pointers are valid only as long as `store` lives.
paraList makeTextPage(const std::vector<textMark*>& marks, const PdfRectangle& pageSize, const common::Limits& limits,
                      layoutStore& store) {
  paraList paras;
  Log.Trace("makeTextPage: {} elements pageSize=[{:.2f} {:.2f} {:.2f} {:.2f}]", marks.size(), pageSize.Llx, pageSize.Lly,
            pageSize.Urx, pageSize.Ury);
  if (marks.empty()) return paras;
  std::vector<textWord*> ws = makeTextWords(removeDuplicateMarks(marks), pageSize, store.words);
  if (ws.empty()) return paras;
  wordBag pageWords = makeWordBag(ws, pageSize.Ury);
  if (ws.size() > limits.maxLayoutWords) {
    Log.Debug("makeTextPage: {} words, over the limit: lines by baseline", ws.size());
    paragraphsByLines(pageWords, paras, store);
  } else {
    std::vector<wordBag> bags = dividePage(pageWords, pageSize.Ury);
    // With too many bags the merging is skipped and each bag goes to arrangeText as it was
    // divided.
    if (bags.size() <= limits.maxLayoutParagraphs) bags = mergeWordBags(std::move(bags));
    for (wordBag& bag : bags) {
      std::unique_ptr<textPara> p = arrangeText(bag);
      if (!p) continue;
      paras.push_back(p.get());
      store.paras.push_back(std::move(p));
    }
  }
  // Comes before the ordering so that a table is placed as one paragraph; its cells stay in the
  // store, since the table only points at them.
  if (paras.size() <= limits.maxLayoutParagraphs) paras = extractTables(std::move(paras), store.paras);
  sortReadingOrder(paras, limits.maxLayoutParagraphs);
  return paras;
}

// -- view records

namespace {

void appendTextMark(std::vector<TextMark>& out, std::int64_t& offset, const textMark& m) {
  TextMark t = m.ToTextMark();
  t.Offset = offset;
  // Counts bytes, not code points: a two-byte letter at offset 5 puts the next mark at 7.
  offset += static_cast<std::int64_t>(t.Text.size());
  out.push_back(std::move(t));
}

void appendSpaceMark(std::vector<TextMark>& out, std::int64_t& offset, const char* sep) {
  TextMark t = spaceMark();
  // GCC 12 warns of an overlap that cannot happen when a string is assigned a C string (its
  // bug 105329): the separator is a literal, never the string's own buffer.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Only Text changes. Original stays a single space even when the separator is a newline or a
  // tab.
  t.Text = sep;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  t.Offset = offset;
  offset += static_cast<std::int64_t>(t.Text.size());
  out.push_back(std::move(t));
}

void lineTextMarks(const textLine& line, std::vector<TextMark>& out, std::int64_t& offset) {
  for (const textWord* w : line.words) {
    // The space belongs in front of the word that carries the flag, so a line has none after its
    // last word.
    if (w->newWord) appendSpaceMark(out, offset, " ");
    for (const textMark* m : w->marks) appendTextMark(out, offset, *m);
  }
}

// Drops the hyphen a joined line ends with: the last mark, or the last code point of its text.
void removeLastTextMarkRune(std::vector<TextMark>& out, std::int64_t& offset) {
  if (out.empty()) return;
  TextMark& last = out.back();
  std::u32string r = internal::strutils::DecodeUTF8(last.Text);
  if (r.size() <= 1) {
    // The offset goes back to where the removed mark began, and the next line's first mark takes
    // its place.
    offset = last.Offset;
    out.pop_back();
    return;
  }
  r.pop_back();
  last.Text = internal::strutils::EncodeUTF8(r);
  // A last mark "fi-" at offset 10 becomes "fi", and the offset drops from 13 to 12.
  offset = last.Offset + static_cast<std::int64_t>(last.Text.size());
}

}  // namespace

void textPara::toCellTextMarks(std::vector<TextMark>& out, std::int64_t& offset) const {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lineTextMarks(lines[i], out, offset);
    if (i + 1 == lines.size()) break;
    if (lines[i].endsInHyphen()) {
      // No separator follows, so the two halves of the divided word join up.
      removeLastTextMarkRune(out, offset);
    } else {
      // Lines at the same depth are parts of one printed row and are joined by a space instead of
      // a newline.
      appendSpaceMark(out, offset, isZero(lines[i].depth - lines[i + 1].depth) ? " " : "\n");
    }
  }
}

// A table goes out row by row, with a space after each cell, a tab standing for an empty one and a
// newline between rows. The separators advance the offset, so the offsets fit the page text only
// while writeText writes the same bytes.
void textPara::toTextMarks(std::vector<TextMark>& out, std::int64_t& offset) const {
  if (!table) {
    toCellTextMarks(out, offset);
    return;
  }
  for (int y = 0; y < table->h; ++y) {
    for (int x = 0; x < table->w; ++x) {
      if (const textPara* c = table->get(x, y)) c->toCellTextMarks(out, offset);
      else appendSpaceMark(out, offset, "\t");
      appendSpaceMark(out, offset, " ");
    }
    if (y + 1 < table->h) appendSpaceMark(out, offset, "\n");
  }
}

namespace {

std::vector<TextMark> toTextMarks(const paraList& paras) {
  std::vector<TextMark> out;
  std::int64_t offset = 0;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    paras[i]->toTextMarks(out, offset);
    if (i + 1 < paras.size() && sameLine(*paras[i], *paras[i + 1])) {
      appendSpaceMark(out, offset, " ");
    } else {
      // Two marks of one byte each stand for the "\n\n" that writeText puts after a paragraph, the
      // last one included.
      appendSpaceMark(out, offset, "\n");
      appendSpaceMark(out, offset, "\n");
    }
  }
  if (paras.empty()) {
    appendSpaceMark(out, offset, "\n");
    appendSpaceMark(out, offset, "\n");
  }
  return out;
}

TextTable toTextTable(const textTable& t) {
  TextTable r;
  r.W = t.w;
  r.H = t.h;
  // Makes the full grid in advance, so Cells[y][x] exists for every position and a missing cell is
  // left with empty text and no marks.
  r.Cells.resize(static_cast<std::size_t>(t.h), std::vector<TableCell>(static_cast<std::size_t>(t.w)));
  for (int y = 0; y < t.h; ++y) {
    for (int x = 0; x < t.w; ++x) {
      const textPara* c = t.get(x, y);
      if (c == nullptr) continue;
      TableCell& cell = r.Cells[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      cell.Text = c->text();
      // Offsets start again in each cell and count within the cell's own text, not the page's.
      std::int64_t offset = 0;
      c->toCellTextMarks(cell.Marks, offset);
    }
  }
  return r;
}

}  // namespace

pageViews layoutPage(std::vector<textMark>& marks, const PdfRectangle& pageSize, const common::Limits& limits,
                     bool records) {
  // Owns all words and paragraphs and goes away on return, so text, marks and tables are copied
  // into the result before that.
  layoutStore store;
  paraList all;
  std::size_t taken = 0;
  for (int o : {0, 90, 180, 270}) {
    // Stops once every mark has been given to a view, which spares a page of upright text the
    // three further scans.
    if (taken == marks.size()) break;
    std::vector<textMark*> view;
    for (textMark& m : marks)
      if (m.orient == o) view.push_back(&m);
    taken += view.size();
    // Each view is ordered by itself, so text of different orientations is never interleaved; the
    // views simply follow one another. `marks` must not grow meanwhile, as the words point into
    // it.
    paraList p = makeTextPage(view, pageSize, limits, store);
    all.insert(all.end(), p.begin(), p.end());
  }
  pageViews v;
  writeText(all, v.text);
  if (records) {
    v.marks = toTextMarks(all);
    for (const textPara* p : all)
      if (p->table) v.tables.push_back(toTextTable(*p->table));
  }
  return v;
}

std::string layoutPageText(std::vector<textMark>& marks, const PdfRectangle& pageSize, const common::Limits& limits) {
  return layoutPage(marks, pageSize, limits, false).text;
}

void PageText::computeViews(const common::Limits& limits) {
  // Takes all three views from one layout run, so the offsets in the marks belong to this very
  // text.
  pageViews v = layoutPage(marks, pageSize, limits, true);
  viewText = std::move(v.text);
  viewMarks = std::move(v.marks);
  viewTables = std::move(v.tables);
}

// The text road lays out the marks without building the view records, which only the page
// views need; the text is the same.
Result<Extractor::TextWithStats> Extractor::ExtractTextWithStats() {
  auto page = walkPage();
  // A failed page walk is passed on unchanged and nothing is laid out.
  if (!page.ok()) return page.error();
  TextWithStats r;
  r.numChars = page->numChars;
  r.numMisses = page->numMisses;
  r.text = layoutPageText(page->pageText.marks, page->pageText.pageSize, cache_->limits());
  return r;
}

// The same extraction without the counts of characters and misses.
Result<std::string> Extractor::ExtractText() {
  auto r = ExtractTextWithStats();
  if (!r.ok()) return r.error();
  return std::move(r->text);
}

}  // namespace doriziveze::extractor
