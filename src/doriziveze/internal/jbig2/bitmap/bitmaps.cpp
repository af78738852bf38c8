/*
 * Selects, sorts, groups and clips lists of shared bitmap pointers that may have a parallel list
 * of boxes. A box belongs to the bitmap at the same index, which the code relies on only when both
 * lists are equally long; selection by size and sorting then carry the boxes along. SelectBySize
 * checks its filter and relation before it uses them, because the switches take an unknown value
 * for a real choice. Sorting changes the list itself, and grouping sorts first, then cuts the list
 * into runs of equal size.
 */
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"

#include <algorithm>
#include <numeric>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::bitmap {

namespace {

// Any relation not listed is taken as equality, so callers must have checked the range first.
bool holds(std::int64_t d, std::int64_t limit, int relation) {
  switch (relation) {
    case SizeSelectIfLT: return d < limit;
    case SizeSelectIfGT: return d > limit;
    case SizeSelectIfLTE: return d <= limit;
    case SizeSelectIfGTE: return d >= limit;
    default: return d == limit;
  }
}

common::Status checkSelection(const char* process, int filter, int relation) {
  if (!ValidLocationFilter(filter)) return errors::Errorf(process, "provided invalid location filter type: {}", filter);
  if (relation < SizeSelectIfLT || relation > SizeSelectIfEQ) {
    return errors::Errorf(process, "invalid relation: '{}'", relation);
  }
  return {};
}

}  // namespace

// The valid codes are 1, 2, 5 and 6, so a plain range test would wrongly admit 3 and 4.
bool ValidLocationFilter(int f) {
  return f == LocSelectWidth || f == LocSelectHeight || f == LocSelectIfEither || f == LocSelectIfBoth;
}

// Tests both dimensions whatever the filter, then combines them. For w = 10, h = 40, limits of 20
// and SizeSelectIfLTE, wp is true and hp is false: LocSelectIfEither passes, LocSelectIfBoth does
// not.
bool SizeSelected(std::int64_t w, std::int64_t h, std::int64_t widthLimit, std::int64_t heightLimit, int filter,
                  int relation) {
  const bool wp = holds(w, widthLimit, relation);
  const bool hp = holds(h, heightLimit, relation);
  switch (filter) {
    case LocSelectWidth: return wp;
    case LocSelectHeight: return hp;
    case LocSelectIfEither: return wp || hp;
    default: return wp && hp;
  }
}

common::Result<BitmapPtr> Bitmaps::GetBitmap(std::int64_t i) const {
  if (i < 0 || i >= Size()) return errors::Errorf("GetBitmap", "index: '{}' out of range", i);
  return Values[static_cast<std::size_t>(i)];
}

common::Result<std::shared_ptr<Box>> Bitmaps::GetBox(std::int64_t i) const {
  if (i < 0 || i >= static_cast<std::int64_t>(Boxes.size())) {
    return errors::Errorf("GetBox", "index: '{}' out of range", i);
  }
  return Boxes[static_cast<std::size_t>(i)];
}

basic::NumSlice Bitmaps::CountPixels() const {
  basic::NumSlice ns;
  for (const auto& b : Values) ns.AddInt(b->countPixels());
  return ns;
}

std::string Bitmaps::String() const {
  std::string s;
  for (const auto& b : Values) {
    s += b->String();
    s += "\n";
  }
  return s;
}

common::Result<BitmapsPtr> Bitmaps::SelectBySize(const BitmapsPtr& b, std::int64_t width, std::int64_t height,
                                                 int filter, int relation) {
  constexpr const char* kProcess = "Bitmaps.SelectBySize";
  if (!b) return errors::Error(kProcess, "'b' Bitmaps not defined");
  if (auto s = checkSelection(kProcess, filter, relation); !s) return s.error();
  std::vector<bool> pass;
  pass.reserve(b->Values.size());
  for (const auto& m : b->Values) pass.push_back(SizeSelected(m->Width, m->Height, width, height, filter, relation));
  // Returning b means that the caller shares the input list, so adding to the result or sorting it
  // changes b too. An empty list takes this way as well.
  if (b->Values.empty() || std::all_of(pass.begin(), pass.end(), [](bool v) { return v; })) return b;
  auto out = std::make_shared<Bitmaps>();
  const bool paired = b->Boxes.size() == b->Values.size();
  for (std::size_t i = 0; i < pass.size(); ++i) {
    if (!pass[i]) continue;
    out->AddBitmap(b->Values[i]);
    if (paired) out->AddBox(b->Boxes[i]);
  }
  return out;
}

// A repeated index puts the same shared bitmap in the result twice, and one bad index fails the
// whole call.
common::Result<BitmapsPtr> Bitmaps::SelectByIndexes(const std::vector<std::int64_t>& idx) const {
  auto out = std::make_shared<Bitmaps>();
  for (auto k : idx) {
    auto bm = GetBitmap(k);
    if (!bm) return errors::Wrap(errors::Wrap(bm.error(), "selectByIndexes", ""), "Bitmaps.SortIndexesByHeight", "");
    out->AddBitmap(*bm);
  }
  return out;
}

common::Result<BitmapsPtr> Bitmaps::ClipToBitmap(const Bitmap* s) {
  constexpr const char* kProcess = "Bitmaps.ClipToBitmap";
  if (s == nullptr) return errors::Error(kProcess, "source bitmap not defined");
  auto out = std::make_shared<Bitmaps>();
  for (std::int64_t i = 0; i < Size(); ++i) {
    // Every bitmap needs a box: a list with fewer boxes than bitmaps fails here, and no partial
    // result is returned.
    auto box = GetBox(i);
    if (!box) return errors::Wrap(box.error(), kProcess, "");
    auto cut = s->clipRectangle(*box, nullptr);
    if (!cut) return errors::Wrap(cut.error(), kProcess, "");
    // A successful result can still hold a null bitmap, which has to be caught before the And
    // below dereferences it.
    if (!*cut) return errors::Error(kProcess, "box does not overlap the source");
    auto anded = (*cut)->And(Values[static_cast<std::size_t>(i)].get());
    if (!anded) return errors::Wrap(anded.error(), kProcess, "");
    out->AddBitmap(*anded);
    out->AddBox(*box);
  }
  return out;
}

// Sorts indexes rather than bitmaps, so that one order can be applied to both lists. Heights 7, 3,
// 7 give the order 1, 0, 2: stability keeps the two sevens in sequence, and paired boxes move the
// same way.
void Bitmaps::sortBy(bool byHeight) {
  std::vector<std::size_t> order(Values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return byHeight ? Values[i]->Height < Values[j]->Height : Values[i]->Width < Values[j]->Width;
  });
  std::vector<BitmapPtr> v;
  v.reserve(order.size());
  for (auto i : order) v.push_back(Values[i]);
  if (Boxes.size() == Values.size()) {
    std::vector<std::shared_ptr<Box>> bx;
    bx.reserve(order.size());
    for (auto i : order) bx.push_back(Boxes[i]);
    Boxes = std::move(bx);
  }
  Values = std::move(v);
}

void Bitmaps::SortByHeight() { sortBy(true); }
void Bitmaps::SortByWidth() { sortBy(false); }

common::Result<BitmapsArray> Bitmaps::groupBy(bool byHeight, const char* process) {
  if (Values.empty()) return errors::Error(process, "no values provided");
  sortBy(byHeight);
  BitmapsArray out;
  // Starts below any size, so the first bitmap opens a group and back() is valid. Sorted heights
  // 3, 7, 7 give two groups, of one and two bitmaps.
  std::int64_t current = -1;
  for (const auto& m : Values) {
    const std::int64_t d = byHeight ? m->Height : m->Width;
    if (d > current) {
      out.AddBitmaps(std::make_shared<Bitmaps>());
      current = d;
    }
    // Groups receive bitmaps only; the boxes stay with this list.
    out.Values.back()->AddBitmap(m);
  }
  return out;
}

common::Result<BitmapsArray> Bitmaps::GroupByHeight() { return groupBy(true, "GroupByHeight"); }
common::Result<BitmapsArray> Bitmaps::GroupByWidth() { return groupBy(false, "GroupByWidth"); }

// The function keeps a pointer to this list, which must outlive it. It reads Values at each call,
// so after a sort the same index can name another bitmap.
std::function<bool(std::int64_t, std::int64_t)> Bitmaps::HeightSorter() const {
  return [this](std::int64_t i, std::int64_t j) {
    return Values[static_cast<std::size_t>(i)]->Height < Values[static_cast<std::size_t>(j)]->Height;
  };
}

std::function<bool(std::int64_t, std::int64_t)> Bitmaps::WidthSorter() const {
  return [this](std::int64_t i, std::int64_t j) {
    return Values[static_cast<std::size_t>(i)]->Width < Values[static_cast<std::size_t>(j)]->Width;
  };
}

common::Result<BitmapsPtr> BitmapsArray::GetBitmaps(std::int64_t i) const {
  if (i < 0 || i >= static_cast<std::int64_t>(Values.size())) {
    return errors::Errorf("BitmapsArray.GetBitmaps", "index: '{}' out of range", i);
  }
  return Values[static_cast<std::size_t>(i)];
}

common::Result<std::shared_ptr<Box>> BitmapsArray::GetBox(std::int64_t i) const {
  if (i < 0 || i >= static_cast<std::int64_t>(Boxes.size())) {
    return errors::Errorf("BitmapsArray.GetBox", "index: '{}' out of range", i);
  }
  return Boxes[static_cast<std::size_t>(i)];
}

}  // namespace doriziveze::internal::jbig2::bitmap
