// Neighbours of a view's paragraphs by sweep, and tables: grids of paragraphs whose nearest
// neighbours to the right and below are again cells of the grid.
#include <algorithm>
#include <unordered_set>

#include "doriziveze/extractor/text_layout.h"

namespace doriziveze::extractor {

namespace {

// One end of a paragraph's interval on the swept axis: z is the coordinate, enter marks the low
// end, and i is the paragraph's index in the list.
struct event {
  double z;
  bool enter;
  std::size_t i;
};

// Sweeps the ends in order and keeps the open intervals. A paragraph that enters is paired with
// all those still open, in both directions, so the result is symmetric and lists indexes into the
// same paragraph list.
std::vector<std::vector<std::size_t>> eventNeighbours(std::vector<event> events, std::size_t n) {
  // Entering events first at one z, so that touching intervals meet.
  stableSortBy(events, [](const event& a, const event& b) {
    if (a.z != b.z) return a.z < b.z;
    // An interval of zero length depends on this too: if its leaving came first, it would find
    // nothing to close and the interval would stay open to the end.
    return a.enter && !b.enter;
  });
  std::vector<std::vector<std::size_t>> nb(n);
  std::vector<std::size_t> open;
  for (const event& e : events) {
    if (e.enter) {
      for (std::size_t j : open) {
        nb[e.i].push_back(j);
        nb[j].push_back(e.i);
      }
      open.push_back(e.i);
    } else if (auto it = std::find(open.begin(), open.end(), e.i); it != open.end()) {
      open.erase(it);
    }
  }
  return nb;
}

template <class Lo, class Hi>
std::vector<std::vector<std::size_t>> sweep(const paraList& paras, Lo lo, Hi hi) {
  std::vector<event> events;
  events.reserve(2 * paras.size());
  for (std::size_t i = 0; i < paras.size(); ++i) {
    events.push_back({lo(paras[i]->box), true, i});
    events.push_back({hi(paras[i]->box), false, i});
  }
  return eventNeighbours(std::move(events), paras.size());
}

// The candidate with the extreme key, or none when another candidate ties with it.
template <class Ok, class Key, class Better>
textPara* nearest(const paraList& paras, const std::vector<std::size_t>& nb, Ok ok, Key key, Better better) {
  textPara* best = nullptr;
  bool tie = false;
  for (std::size_t j : nb) {
    textPara* b = paras[j];
    if (!ok(b)) continue;
    if (best == nullptr || better(key(b), key(best))) {
      best = b;
      // A better candidate clears an earlier tie, so only a tie at the winning key counts. Where
      // less is better, keys 5, 5, 3 give the 3, while 3, 3, 5 give none.
      tie = false;
    } else if (key(b) == key(best)) {
      tie = true;
    }
  }
  return tie ? nullptr : best;
}

bool freePara(const textPara* p) { return p != nullptr && !p->isCell; }

// Looks for a two by two block with a at the top left. Being nearest is not mutual by itself, so
// all eight links are checked, both ways along each side. The caller has already made sure that a
// is free.
std::unique_ptr<textTable> isAtom(textPara* a) {
  textPara* b = a->right;
  textPara* c = a->below;
  if (!freePara(b) || !freePara(c)) return nullptr;
  textPara* d = b->below;
  if (!freePara(d)) return nullptr;
  if (c->right != d || b->left != a || c->above != a || d->left != c || d->above != b) return nullptr;
  // Zero-size paragraphs can link to themselves: an atom takes four different ones.
  std::unordered_set<const textPara*> distinct{a, b, c, d};
  if (distinct.size() != 4) return nullptr;
  auto t = std::make_unique<textTable>();
  t->w = 2;
  t->h = 2;
  t->put(0, 0, a);
  t->put(1, 0, b);
  t->put(0, 1, c);
  t->put(1, 1, d);
  return t;
}

// Returns the row just below the table, or an empty list if a paragraph there is missing, already
// a cell, or not linked rightwards to the next. A row is taken whole or not at all.
std::vector<textPara*> getDown(const textTable& t) {
  std::vector<textPara*> down(static_cast<std::size_t>(t.w));
  for (int x = 0; x < t.w; ++x) {
    down[static_cast<std::size_t>(x)] = t.get(x, t.h - 1)->below;
    if (!freePara(down[static_cast<std::size_t>(x)])) return {};
  }
  for (std::size_t x = 0; x + 1 < down.size(); ++x)
    if (down[x]->right != down[x + 1]) return {};
  return down;
}

// Does the same for the column to the right, whose paragraphs must be linked downwards.
std::vector<textPara*> getRight(const textTable& t) {
  std::vector<textPara*> right(static_cast<std::size_t>(t.h));
  for (int y = 0; y < t.h; ++y) {
    right[static_cast<std::size_t>(y)] = t.get(t.w - 1, y)->right;
    if (!freePara(right[static_cast<std::size_t>(y)])) return {};
  }
  for (std::size_t y = 0; y + 1 < right.size(); ++y)
    if (right[y]->below != right[y + 1]) return {};
  return right;
}

// Grows the table by rows and columns while the neighbours allow. Zero-height or zero-width
// paragraphs can make the below and right links cycle, so a step that would take a paragraph
// the table already holds (or one paragraph twice) ends the growth.
void growTable(textTable& t) {
  std::unordered_set<const textPara*> inTable;
  for (const auto& [_, p] : t.cells) inTable.insert(p);
  // Checks the whole step before recording any of it, so a refused step leaves inTable as it was.
  auto takeAll = [&](const std::vector<const textPara*>& ps) {
    std::unordered_set<const textPara*> step;
    for (const textPara* p : ps)
      if (inTable.count(p) != 0 || !step.insert(p).second) return false;
    inTable.insert(step.begin(), step.end());
    return true;
  };
  for (;;) {
    std::vector<textPara*> down = getDown(t);
    std::vector<textPara*> right = getRight(t);
    const int W = t.w, H = t.h;
    if (!down.empty() && !right.empty() && down.back() == right.back()) {
      std::vector<const textPara*> step(down.begin(), down.end());
      step.insert(step.end(), right.begin(), right.end());
      step.push_back(down.back());
      if (!takeAll(step)) return;
      for (int x = 0; x < W; ++x) t.put(x, H, down[static_cast<std::size_t>(x)]);
      for (int y = 0; y < H; ++y) t.put(W, y, right[static_cast<std::size_t>(y)]);
      t.put(W, H, down.back());
      t.w = W + 1;
      t.h = H + 1;
    } else if (!down.empty()) {
      // A row is added here even when a column would fit as well. Both lists are then worked out
      // again, so a later column has to cover the new row too.
      if (!takeAll({down.begin(), down.end()})) return;
      for (int x = 0; x < W; ++x) t.put(x, H, down[static_cast<std::size_t>(x)]);
      t.h = H + 1;
    } else if (!right.empty()) {
      if (!takeAll({right.begin(), right.end()})) return;
      for (int y = 0; y < H; ++y) t.put(W, y, right[static_cast<std::size_t>(y)]);
      t.w = W + 1;
    } else {
      return;
    }
  }
}

std::vector<std::unique_ptr<textTable>> findTables(paraList& paras) {
  addNeighbours(paras);
  // Sorting after addNeighbours does no harm, as the links are pointers and not indexes. The order
  // decides which paragraph is tried first as a top left corner.
  stableSortBy(paras, [](const textPara* a, const textPara* b) { return diffReadingDepth(*a, *b) < 0; });
  std::vector<std::unique_ptr<textTable>> tables;
  for (textPara* p : paras) {
    if (p->isCell) continue;
    std::unique_ptr<textTable> t = isAtom(p);
    if (!t) continue;
    growTable(*t);
    // A bare two by two block is too small; three by two is the least that counts. Its paragraphs
    // are not marked, so they stay free for a table grown from another corner.
    if (t->w * t->h < 6) continue;
    // The marks stop freePara from giving a paragraph to a second table.
    for (auto& [_, c] : t->cells) c->isCell = true;
    tables.push_back(std::move(t));
  }
  return tables;
}

}  // namespace

// Paragraphs that share some x range, and so are candidates for above and below.
std::vector<std::vector<std::size_t>> xNeighbours(const paraList& paras) {
  return sweep(paras, [](const PdfRectangle& b) { return b.Llx; }, [](const PdfRectangle& b) { return b.Urx; });
}

// Paragraphs that share some y range, and so are candidates for left and right.
std::vector<std::vector<std::size_t>> yNeighbours(const paraList& paras) {
  return sweep(paras, [](const PdfRectangle& b) { return b.Lly; }, [](const PdfRectangle& b) { return b.Ury; });
}

void addNeighbours(paraList& paras) {
  auto xn = xNeighbours(paras);
  auto yn = yNeighbours(paras);
  auto less = [](double a, double b) { return a < b; };
  auto more = [](double a, double b) { return a > b; };
  for (std::size_t i = 0; i < paras.size(); ++i) {
    textPara* p = paras[i];
    const PdfRectangle& pb = p->box;
    // Left and right compare left edges, above and below compare top edges. For a paragraph
    // starting at 100, a neighbour spanning 50 to 80 therefore beats one spanning 0 to 90. Edges
    // that just touch qualify, and a tie or no candidate leaves the link null.
    p->left = nearest(paras, yn[i], [&](const textPara* b) { return b->box.Urx <= pb.Llx; },
                      [](const textPara* b) { return b->box.Llx; }, more);
    p->right = nearest(paras, yn[i], [&](const textPara* b) { return b->box.Llx >= pb.Urx; },
                       [](const textPara* b) { return b->box.Llx; }, less);
    p->above = nearest(paras, xn[i], [&](const textPara* b) { return b->box.Lly >= pb.Ury; },
                       [](const textPara* b) { return b->box.Ury; }, less);
    p->below = nearest(paras, xn[i], [&](const textPara* b) { return b->box.Ury <= pb.Lly; },
                       [](const textPara* b) { return b->box.Ury; }, more);
  }
}

// Replaces the cells of each table found with one paragraph that holds the table. Tables come
// first in the result, then the other paragraphs in the order findTables sorted them. The new
// paragraphs are owned by store, which must outlive the returned pointers.
paraList extractTables(paraList paras, std::vector<std::unique_ptr<textPara>>& store) {
  // A table needs six different cells, so five paragraphs or fewer cannot form one.
  if (paras.size() <= 5) return paras;
  std::vector<std::unique_ptr<textTable>> tables = findTables(paras);
  if (tables.empty()) return paras;
  std::unordered_set<const textPara*> consumed;
  paraList out;
  for (auto& t : tables) {
    for (const auto& [_, c] : t->cells) consumed.insert(c);
    auto tp = std::make_unique<textPara>();
    // The box is computed before t is moved into the paragraph, after which t is null.
    tp->box = t->computeBbox();
    tp->eBBox = tp->box;
    tp->table = std::move(t);
    // The raw pointer is taken first, since the move into store empties tp.
    out.push_back(tp.get());
    store.push_back(std::move(tp));
  }
  for (textPara* p : paras)
    if (consumed.count(p) == 0) out.push_back(p);
  return out;
}

// Starts from the top left cell, which must exist, so that the union holds nothing but cell boxes.
PdfRectangle textTable::computeBbox() const {
  PdfRectangle r = get(0, 0)->box;
  for (const auto& [_, c] : cells) r = rectUnion(r, c->box);
  return r;
}

// Writes row by row, with a space after every cell and a line break between rows. A missing cell
// becomes a tab, so a row of "A" and a gap gives "A", space, tab, space. Line breaks within a cell
// are kept.
void textTable::writeText(std::string& out) const {
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (const textPara* c = get(x, y)) c->writeCellText(out);
      else out += '\t';
      out += ' ';
    }
    if (y + 1 < h) out += '\n';
  }
}

textPara::textPara() = default;
// Defined where textTable is complete, which destroying the table pointer requires.
textPara::~textPara() = default;

// A table takes the depth of its top left cell. A paragraph with neither table nor lines reports
// 0.
double textPara::depth() const {
  if (table) return table->get(0, 0)->depth();
  return lines.empty() ? 0 : lines.front().depth;
}

void textPara::writeText(std::string& w) const {
  if (table) table->writeText(w);
  else writeCellText(w);
}

}  // namespace doriziveze::extractor
