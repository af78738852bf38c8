// Reading order of a view's paragraphs and the page text.
#include <algorithm>
#include <unordered_set>

#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/extractor/extractor.h"

namespace doriziveze::extractor {

bool sameLine(const textPara& a, const textPara& b) { return isZero(a.depth() - b.depth()); }

namespace {

// Neighbours along y by a sweep over the closed intervals [Lly, Ury]; touching counts.
std::vector<std::vector<std::size_t>> yNeighbours(const paraList& paras) {
  struct Event {
    double z;
    bool enter;
    std::size_t i;
  };
  std::vector<Event> events;
  for (std::size_t i = 0; i < paras.size(); ++i) {
    events.push_back({paras[i]->box.Lly, true, i});
    events.push_back({paras[i]->box.Ury, false, i});
  }
  stableSortBy(events, [](const Event& a, const Event& b) {
    if (a.z != b.z) return a.z < b.z;
    return a.enter && !b.enter;
  });
  std::vector<std::vector<std::size_t>> nb(paras.size());
  std::vector<std::size_t> open;
  for (const Event& e : events) {
    if (e.enter) {
      for (std::size_t j : open) {
        nb[e.i].push_back(j);
        nb[j].push_back(e.i);
      }
      open.push_back(e.i);
    } else {
      auto it = std::find(open.begin(), open.end(), e.i);
      if (it != open.end()) open.erase(it);
    }
  }
  return nb;
}

void computeEBBoxes(paraList& paras) {
  for (textPara* p : paras) p->eBBox = p->box;
  auto nb = yNeighbours(paras);
  for (std::size_t ai = 0; ai < paras.size(); ++ai) {
    textPara* a = paras[ai];
    double llx = -1e9, urx = 1e9;
    for (std::size_t bi : nb[ai]) {
      const textPara* b = paras[bi];
      if (b->eBBox.Urx < a->eBBox.Llx) llx = std::max(llx, b->eBBox.Urx);
      else if (a->eBBox.Urx < b->eBBox.Llx) urx = std::min(urx, b->eBBox.Llx);
    }
    for (std::size_t bi = 0; bi < paras.size(); ++bi) {
      if (bi == ai) continue;
      const textPara* b = paras[bi];
      if (!(b->box.Ury <= a->box.Lly)) continue;
      if (llx <= b->eBBox.Llx && b->eBBox.Llx < a->eBBox.Llx) a->eBBox.Llx = b->eBBox.Llx;
      else if (a->eBBox.Urx < b->eBBox.Urx && b->eBBox.Urx <= urx) a->eBBox.Urx = b->eBBox.Urx;
    }
  }
}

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
    if (last < first) last = first;
    return {static_cast<std::size_t>(first - byLly.begin()), static_cast<std::size_t>(last - byLly.begin())};
  }
  bool readBefore(std::size_t i, std::size_t j) const {
    const textPara* a = paras[i];
    const textPara* b = paras[j];
    if (a->eBBox.Urx >= b->eBBox.Llx && a->eBBox.Llx <= b->eBBox.Urx && a->box.Lly > b->box.Lly) return true;
    if (!(a->eBBox.Urx < b->eBBox.Llx)) return false;
    double lo = std::min(a->box.Lly, b->box.Lly), hi = std::max(a->box.Lly, b->box.Lly);
    double llx = std::max(a->eBBox.Llx, b->eBBox.Llx), urx = std::min(a->eBBox.Urx, b->eBBox.Urx);
    auto [first, last] = llyRange(lo, hi);
    for (std::size_t p = first; p < last; ++p) {
      std::size_t k = byLly[p];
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
    visited[root] = true;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      bool descended = false;
      while (f.next < n) {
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
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

void sortReadingOrder(paraList& paras) {
  if (paras.size() < 2) return;
  computeEBBoxes(paras);
  stableSortBy(paras, [](const textPara* a, const textPara* b) { return diffDepthReading(*a, *b) < 0; });
  std::vector<std::size_t> order = topoOrder(paras);
  paraList sorted;
  sorted.reserve(paras.size());
  for (std::size_t k : order) sorted.push_back(paras[k]);
  paras = std::move(sorted);
}

void writeText(const paraList& paras, std::string& w) {
  for (std::size_t i = 0; i < paras.size(); ++i) {
    paras[i]->writeText(w);
    if (i + 1 < paras.size()) w += sameLine(*paras[i], *paras[i + 1]) ? " " : "\n\n";
  }
  w += "\n\n";
}

paraList makeTextPage(const std::vector<textMark*>& marks, const PdfRectangle& pageSize,
                      std::vector<std::unique_ptr<textWord>>& words, std::vector<std::unique_ptr<textPara>>& store) {
  paraList paras;
  if (marks.empty()) return paras;
  std::vector<textWord*> ws = makeTextWords(marks, pageSize, words);
  if (ws.empty()) return paras;
  wordBag pageWords = makeWordBag(ws, pageSize.Ury);
  for (wordBag& bag : mergeWordBags(dividePage(pageWords, pageSize.Ury))) {
    std::unique_ptr<textPara> p = arrangeText(bag);
    if (!p) continue;
    paras.push_back(p.get());
    store.push_back(std::move(p));
  }
  sortReadingOrder(paras);
  return paras;
}

std::string layoutPageText(std::vector<textMark>& marks, const PdfRectangle& pageSize) {
  std::vector<std::unique_ptr<textWord>> words;
  std::vector<std::unique_ptr<textPara>> store;
  paraList all;
  std::size_t taken = 0;
  for (int o : {0, 90, 180, 270}) {
    if (taken == marks.size()) break;
    std::vector<textMark*> view;
    for (textMark& m : marks)
      if (m.orient == o) view.push_back(&m);
    taken += view.size();
    paraList p = makeTextPage(view, pageSize, words, store);
    all.insert(all.end(), p.begin(), p.end());
  }
  std::string text;
  writeText(all, text);
  return text;
}

// The text road lays out the marks without building the view records, which only the page
// views need; the text is the same.
Result<Extractor::TextWithStats> Extractor::ExtractTextWithStats() {
  auto page = ExtractPageText();
  if (!page.ok()) return page.error();
  TextWithStats r;
  r.numChars = page->numChars;
  r.numMisses = page->numMisses;
  r.text = layoutPageText(page->pageText.marks, page->pageText.pageSize);
  return r;
}

Result<std::string> Extractor::ExtractText() {
  auto r = ExtractTextWithStats();
  if (!r.ok()) return r.error();
  return std::move(r->text);
}

}  // namespace doriziveze::extractor
