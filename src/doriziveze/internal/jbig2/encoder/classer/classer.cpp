/*
 * Sorts the components cut from each page into classes and works out where each class template
 * must be drawn to stand in for them. A page goes through cutting, the residual, classification
 * and then corner placement, with results appended to lists that run over the whole document.
 * Component data is indexed by a running number, BaseIndex plus the place on the page, and class
 * data by class number, so parallel lists must grow in step. The lower-left corners and the
 * rebuilt page are derived from those lists, so both need pages added first.
 */
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"

#include <array>
#include <cmath>

#include "doriziveze/internal/jbig2/bitmap/matching.h"
#include "doriziveze/internal/jbig2/bitmap/morphology.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::encoder::classer {

namespace bm = bitmap;

namespace {

// Size offsets walked for candidates, nearest first.
constexpr std::array<std::pair<int, int>, 25> kTwoByTwoWalk = {{
    {0, 0},  {0, 1},  {-1, 0}, {0, -1}, {1, 0},   {-1, 1},  {1, 1},  {-1, -1}, {1, -1},
    {0, -2}, {2, 0},  {0, 2},  {-2, 0}, {-1, -2}, {1, -2},  {2, -1}, {2, 1},   {1, 2},
    {-1, 2}, {-2, 1}, {-2, -1}, {-2, -2}, {2, -2}, {2, 2},  {-2, 2},
}};

// Slack in width and height handed to the matching tests. It equals the largest offset in the size
// walk, so candidates is not wider or narrower than what the tests are told to accept.
constexpr std::int64_t kMaxDiff = 2;

// There is no bounds check here: i must be at least 0 and below the number of points.
float pointX(const bm::Points& p, std::int64_t i) { return p.All()[static_cast<std::size_t>(i)].X; }
float pointY(const bm::Points& p, std::int64_t i) { return p.All()[static_cast<std::size_t>(i)].Y; }

// The two full scores of a pair must agree with each other and with the thresholded test.
common::Status crossCheck(const bm::Bitmap& comp, const bm::Bitmap& tmpl, std::int64_t area1, std::int64_t area2,
                          float dx, float dy, const std::array<int, 256>& sumTab, float threshold, bool thresholded) {
  constexpr const char* kProcess = "debugCorrelationScore";
  auto score = bm::CorrelationScore(&comp, &tmpl, area1, area2, dx, dy, kMaxDiff, kMaxDiff, &sumTab);
  if (!score) return errors::Wrap(score.error(), kProcess, "");
  auto simple = bm::CorrelationScoreSimple(&comp, &tmpl, area1, area2, dx, dy, kMaxDiff, kMaxDiff, &sumTab);
  if (!simple) return errors::Wrap(simple.error(), kProcess, "");
  const double areas = static_cast<double>(area1) * static_cast<double>(area2);
  // The float is widened, not recomputed, so both scores are held against the same rounded
  // threshold that the early-stopping test was given.
  const double thr = threshold;
  const bool r1 = *score >= thr, r2 = *simple >= thr;
  if (r1 != r2) {
    // The messages turn a score back into a pixel figure by taking the root of score times both
    // areas: areas 100 and 81 with score 0.81 give sqrt(6561) = 81.
    return errors::Errorf(kProcess, "debug Correlation score mismatch - {}({:.4f}, {}) vs {}({:.4f}, {}) {:.4f}",
                          static_cast<std::int64_t>(std::sqrt(*score * areas)), *score, r1,
                          static_cast<std::int64_t>(std::sqrt(*simple * areas)), *simple, r2, *score - *simple);
  }
  if (r1 != thresholded) {
    return errors::Errorf(kProcess,
                          "debug Correlation score Mismatch between correlation / threshold. Comparison: "
                          "{:.4f}({:.4f}, {}) >= {:.4f}({:.4f}) vs {}",
                          *score, *score * areas, static_cast<std::int64_t>(std::sqrt(*score * areas)), threshold,
                          threshold * static_cast<float>(area1) * static_cast<float>(area2), thresholded);
  }
  return {};
}

}  // namespace

// Zero means unset, so a deliberate 0 does not survive this call: a WeightFactor of 0 becomes
// 0.75. MaxCompWidth depends on Components, which must therefore be set beforehand.
void Settings::SetDefault() {
  if (MaxCompWidth == 0) {
    if (Components == bm::ComponentConn || Components == bm::ComponentCharacters) MaxCompWidth = 350;
    if (Components == bm::ComponentWords) MaxCompWidth = 1000;
  }
  if (MaxCompHeight == 0) MaxCompHeight = 120;
  if (Thresh == 0) Thresh = 0.9;
  if (WeightFactor == 0) WeightFactor = 0.75;
  if (RankHaus == 0) RankHaus = 0.97;
  if (SizeHaus == 0) SizeHaus = 2;
}

// Both ends of each range are allowed. The defaults are not filled in here, so an untouched
// Settings fails at once, its Thresh of 0 being below 0.4.
common::Status Settings::Validate() const {
  constexpr const char* kProcess = "Settings.Validate";
  if (Thresh < 0.4 || Thresh > 0.98) return errors::Error(kProcess, "jbig2 encoder thresh not in range [0.4 - 0.98]");
  if (WeightFactor < 0 || WeightFactor > 1) {
    return errors::Error(kProcess, "jbig2 encoder weight factor not in range [0.0 - 1.0]");
  }
  if (RankHaus < 0.5 || RankHaus > 1) return errors::Error(kProcess, "jbig2 encoder rank haus value not in range [0.5 - 1.0]");
  if (SizeHaus < 1 || SizeHaus > 10) return errors::Error(kProcess, "jbig2 encoder size haus value not in range [1 - 10]");
  if (Components < bm::ComponentConn || Components > bm::ComponentWords) {
    return errors::Error(kProcess, "invalid classer component");
  }
  return {};
}

Settings DefaultSettings() {
  Settings s;
  s.SetDefault();
  return s;
}

// The parameter type is written classer::Settings because inside the class the plain name means
// the data member. Settings are checked before anything is built, so a failed call yields no
// classifier.
common::Result<std::unique_ptr<Classer>> Classer::Init(const classer::Settings& settings) {
  if (auto s = settings.Validate(); !s) return errors::Wrap(s.error(), "classer.Init", "");
  auto c = std::make_unique<Classer>();
  c->Settings = settings;
  return c;
}

common::Status Classer::AddPage(const bm::BitmapPtr& inputPage, std::int64_t pageNumber, int method) {
  constexpr const char* kProcess = "Classer.AddPage";
  if (!inputPage) return errors::Error(kProcess, "nil input page");
  Widths[pageNumber] = inputPage->Width;
  Heights[pageNumber] = inputPage->Height;
  if (method != RankHaus && method != Correlation) {
    return errors::Wrap(errors::Error("verifyMethod", "invalid classer method"), kProcess, "");
  }
  // The two methods fill different per-class lists: rank Hausdorff stores dilated templates,
  // correlation stores template areas. Mixing them would leave classes without the data the other
  // method looks up by class number. The value -1 means no page has fixed the method yet.
  if (method_ != -1 && method_ != method) {
    return errors::Error(kProcess, "a classifier keeps the method of its first page");
  }
  method_ = method;
  auto comps = bm::GetComponents(inputPage.get(), Settings.Components, Settings.MaxCompWidth, Settings.MaxCompHeight);
  if (!comps) return errors::Wrap(comps.error(), kProcess, "");
  const auto& [pixa, boxa] = *comps;
  // The pixels of the page that no kept component holds: rules, frames, figures.
  auto mask = bm::New(inputPage->Width, inputPage->Height);
  if (!mask) return errors::Wrap(mask.error(), kProcess, "");
  // Each piece is ORed into the mask at its box, so the mask ends up as the union of the
  // components that were kept.
  for (std::int64_t i = 0; i < pixa->Size() && i < boxa->Size(); ++i) {
    const auto& box = *boxa->Values[static_cast<std::size_t>(i)];
    const auto& piece = pixa->Values[static_cast<std::size_t>(i)];
    if (auto s = bm::rasterOperation(mask->get(), box.MinX, box.MinY, piece->Width, piece->Height, bm::PixSrcOrDst,
                                     piece.get(), 0, 0);
        !s) {
      return errors::Wrap(s.error(), kProcess, "");
    }
  }
  // The subtraction works on a copy, which leaves the caller's page intact for the corner
  // alignment that reads it later.
  auto residual = inputPage->Copy();
  if (!residual) return errors::Wrap(residual.error(), kProcess, "");
  // Keeps a pixel only where the page has it set and the mask does not, that is page AND NOT mask.
  if (auto s = bm::rasterOperation(residual->get(), 0, 0, inputPage->Width, inputPage->Height, bm::PixNotSrcAndDst,
                                   mask->get(), 0, 0);
      !s) {
    return errors::Wrap(s.error(), kProcess, "");
  }
  (*residual)->SetPadBits(0);
  // A page with nothing left over gets a null entry, not a missing one, so a reader of Residuals
  // must test the pointer as well as the key.
  Residuals[pageNumber] = (*residual)->Zero() ? nullptr : *residual;
  if (auto s = addPageComponents(*inputPage, *boxa, *pixa, pageNumber, method); !s) {
    return errors::Wrap(s.error(), kProcess, "");
  }
  return {};
}

common::Status Classer::addPageComponents(const bm::Bitmap& page, const bm::Boxes& boxa, const bm::Bitmaps& pixa,
                                          std::int64_t pageNumber, int method) {
  constexpr const char* kProcess = "Classer.AddPageComponents";
  // A page without components succeeds and adds no entry to ComponentsNumber.
  if (boxa.Size() == 0 || pixa.Size() == 0) return {};
  if (boxa.Size() != pixa.Size()) return errors::Error(kProcess, "components and boxes out of step");
  // Classification must come before the corners: it appends the centroids and class numbers that
  // getULCorners reads from BaseIndex onward. BaseIndex moves on only after that, or the corners
  // would be looked up for the wrong components.
  common::Status s = method == RankHaus ? classifyRankHaus(boxa, pixa, pageNumber) : classifyCorrelation(boxa, pixa, pageNumber);
  if (!s) return errors::Wrap(s.error(), kProcess, "");
  if (auto u = getULCorners(page, boxa); !u) return errors::Wrap(u.error(), kProcess, "");
  BaseIndex += boxa.Size();
  ComponentsNumber.Add(boxa.Size());
  return {};
}

// Lists the classes worth testing, nearest size first and, within one size, oldest class first.
// Callers take the first match, so this order decides which class wins. The walk holds each offset
// once, so a class is listed at most once.
std::vector<std::int64_t> Classer::candidates(std::int64_t width, std::int64_t height) const {
  std::vector<std::int64_t> out;
  for (const auto& [dw, dh] : kTwoByTwoWalk) {
    const std::int64_t w = width + dw, h = height + dh;
    // Small components walk off the low end: a 1x1 component with offset (-2, -2) gives -1 by -1,
    // whose product 1 would otherwise look like a real key.
    if (w <= 0 || h <= 0) continue;
    auto it = TemplatesSize.find(w * h);
    if (it == TemplatesSize.end()) continue;
    for (auto t : it->second) {
      if (t < 0 || t >= UndilatedTemplates->Size()) return out;
      const auto& tm = *UndilatedTemplates->Values[static_cast<std::size_t>(t)];
      // The key is only the area, so different shapes share it: 10x12 and 8x15 both give 120. The
      // real sides, taken without the border, settle it.
      if (tm.Width - 2 * kBorder == w && tm.Height - 2 * kBorder == h) out.push_back(t);
    }
  }
  return out;
}

void Classer::assign(std::int64_t t, const bm::BitmapPtr& component, const std::shared_ptr<bm::Box>& box,
                     std::int64_t pageNumber) {
  // Runs once per component, so ComponentPageNumbers and ClassIDs stay in step with the running
  // component number.
  ComponentPageNumbers.Add(pageNumber);
  if (t >= 0) {
    ClassIDs.Add(t);
    if (Settings.KeepClassInstances) {
      auto& group = *ClassInstances.Values[static_cast<std::size_t>(t)];
      group.AddBitmap(component);
      group.AddBox(box);
    }
    return;
  }
  // The new class takes the current template count as its number, so the caller must append the
  // template after this call, not before. Appending first would shift the number by one.
  const std::int64_t nt = UndilatedTemplates->Size();
  ClassIDs.Add(nt);
  // The founding member is stored even when KeepClassInstances is off, so ClassInstances has one
  // group per class and can be indexed by class number.
  auto group = std::make_shared<bm::Bitmaps>();
  group->AddBitmap(component);
  group->AddBox(box);
  ClassInstances.AddBitmaps(group);
  // Filed under the size without border, the same measure candidates looks up.
  TemplatesSize[component->Width * component->Height].push_back(nt);
}

common::Status Classer::classifyCorrelation(const bm::Boxes& boxa, const bm::Bitmaps& pixa, std::int64_t pageNumber) {
  constexpr const char* kProcess = "classifyCorrelation";
  const auto sumTab = bm::makePixelSumTab8();
  const auto centTab = bm::makePixelCentroidTab8();
  std::vector<bm::BitmapPtr> bordered;
  std::vector<std::vector<std::int64_t>> downcounts;
  std::vector<std::int64_t> areas;
  std::vector<bm::Point> cents;
  for (const auto& c : pixa.Values) {
    auto b = c->AddBorder(kBorder, 0);
    if (!b) return errors::Wrap(b.error(), kProcess, "");
    const bm::Bitmap& bb = **b;
    std::vector<std::int64_t> down(static_cast<std::size_t>(bb.Height));
    std::int64_t below = 0;
    // Walks upward so that down[y] holds the set pixels in the rows below y, and the final sum is
    // the whole area. Rows of 2, 3 and 1 pixels give down = 4, 1, 0 and area 6. Whole bytes are
    // counted, so set pad bits would be counted too.
    for (std::int64_t y = bb.Height - 1; y >= 0; --y) {
      down[static_cast<std::size_t>(y)] = below;
      const std::uint8_t* row = bb.Data.data() + y * bb.RowStride;
      for (std::int64_t k = 0; k < bb.RowStride; ++k) below += sumTab[row[k]];
    }
    areas.push_back(below);
    downcounts.push_back(std::move(down));
    // The classifier places an empty component's centroid at its middle.
    cents.push_back(below == 0 ? bm::Point{static_cast<float>(bb.Width) * 0.5f, static_cast<float>(bb.Height) * 0.5f}
                               : bm::centroid(bb, centTab, sumTab));
    bordered.push_back(*b);
  }
  // Centroids are recorded once all borders have been added, so a failure in that loop leaves
  // CentroidPoints untouched. They are measured in bordered coordinates, as are those of the
  // templates, so the border cancels out in differences.
  for (const auto& p : cents) CentroidPoints.AddPoint(p.X, p.Y);
  for (std::size_t k = 0; k < bordered.size(); ++k) {
    const bm::Bitmap& comp = *bordered[k];
    std::int64_t match = -1;
    // Candidates are looked up afresh for each component, so a class founded earlier on the same
    // page can already be joined.
    for (auto t : candidates(comp.Width - 2 * kBorder, comp.Height - 2 * kBorder)) {
      const auto area2 = FgTemplates.GetInt(t);
      const auto tArea = TemplateAreas.Get(t);
      const std::int64_t a2 = area2 ? *area2 : 0;
      const std::int64_t ta = tArea ? *tArea : 0;
      double threshold = Settings.Thresh;
      if (Settings.WeightFactor > 0 && ta > 0) {
        // Raises the bar for dense templates, where chance overlap is larger. With Thresh 0.9,
        // WeightFactor 0.75 and 40 set pixels in an area of 100, the threshold is 0.9 + 0.1 * 0.75
        // * 0.4 = 0.93. A zero area skips this and keeps Thresh, which also avoids the division.
        threshold = Settings.Thresh + (1 - Settings.Thresh) * Settings.WeightFactor * static_cast<double>(a2) / static_cast<double>(ta);
      }
      const float dx = cents[k].X - pointX(CentroidPointsTemplates, t);
      const float dy = cents[k].Y - pointY(CentroidPointsTemplates, t);
      // The row counts in downcounts describe the component, not the template, and let the test
      // give up early.
      auto ok = bm::CorrelationScoreThresholded(&comp, UndilatedTemplates->Values[static_cast<std::size_t>(t)].get(),
                                                areas[k], a2, dx, dy, kMaxDiff, kMaxDiff, &sumTab, &downcounts[k],
                                                static_cast<float>(threshold));
      if (!ok) return errors::Wrap(ok.error(), kProcess, "overThreshold");
      if (debugCorrelationScore) {
        if (auto st = crossCheck(comp, *UndilatedTemplates->Values[static_cast<std::size_t>(t)], areas[k], a2, dx, dy,
                                 sumTab, static_cast<float>(threshold), *ok);
            !st) {
          return errors::Wrap(st.error(), kProcess, "");
        }
      }
      if (*ok) {
        match = t;
        break;
      }
    }
    const auto& box = boxa.Values[k];
    if (match < 0) {
      // A new class adds one entry to each of these lists, which keeps their index equal to the
      // class number. The bitmap goes in last because assign reads the template count.
      FgTemplates.AddInt(areas[k]);
      TemplateAreas.Add((comp.Width - 2 * kBorder) * (comp.Height - 2 * kBorder));
      CentroidPointsTemplates.AddPoint(cents[k].X, cents[k].Y);
      assign(-1, pixa.Values[k], box, pageNumber);
      UndilatedTemplates->AddBitmap(bordered[k]);
    } else {
      assign(match, pixa.Values[k], box, pageNumber);
    }
  }
  NumberOfClasses = UndilatedTemplates->Size();
  return {};
}

common::Status Classer::classifyRankHaus(const bm::Boxes& boxa, const bm::Bitmaps& pixa, std::int64_t pageNumber) {
  constexpr const char* kProcess = "classifyRankHaus";
  if (pixa.Size() == 0) return errors::Error(kProcess, "empty new components");
  const auto sumTab = bm::makePixelSumTab8();
  const std::vector<std::int64_t> counts = pixa.CountPixels().GetIntSlice();
  // The origin sits at the middle of the brick, rounded up: size 2 puts it at (1, 1). With
  // SizeHaus at most 10, dilation reaches no more than 5 pixels and stays inside the 6-pixel
  // border.
  const auto sel = bm::SelCreateBrick(Settings.SizeHaus, Settings.SizeHaus, Settings.SizeHaus / 2, Settings.SizeHaus / 2,
                                      bm::SelHit);
  std::vector<bm::BitmapPtr> bordered, dilated;
  for (const auto& c : pixa.Values) {
    auto b = c->AddBorder(kBorder, 0);
    if (!b) return errors::Wrap(b.error(), kProcess, "");
    auto d = bm::dilate(nullptr, b->get(), sel);
    if (!d) return errors::Wrap(d.error(), kProcess, "");
    bordered.push_back(*b);
    dilated.push_back(*d);
  }
  auto cents = bm::Centroids(bordered);
  if (!cents) return errors::Wrap(cents.error(), kProcess, "");
  // Taken before the page's centroids are appended, so base + k is the entry of component k.
  const std::int64_t base = CentroidPoints.Size();
  if (auto s = CentroidPoints.Add(&*cents); !s) return errors::Wrap(s.error(), kProcess, "centroid add");
  // At a rank of exactly 1 the plain Hausdorff test is used. It takes no pixel counts, so
  // FgTemplates is neither read nor filled in that case.
  const bool one = Settings.RankHaus == 1.0;
  for (std::size_t k = 0; k < bordered.size(); ++k) {
    const bm::Bitmap& comp = *bordered[k];
    const float x1 = pointX(CentroidPoints, base + static_cast<std::int64_t>(k));
    const float y1 = pointY(CentroidPoints, base + static_cast<std::int64_t>(k));
    const std::int64_t area1 = counts[k];
    std::int64_t match = -1;
    for (auto t : candidates(comp.Width - 2 * kBorder, comp.Height - 2 * kBorder)) {
      const auto ti = static_cast<std::size_t>(t);
      if (ti >= DilatedTemplates->Values.size()) return errors::Error(kProcess, "pixatd[iClass]");
      const float dx = x1 - pointX(CentroidPointsTemplates, t);
      const float dy = y1 - pointY(CentroidPointsTemplates, t);
      common::Result<bool> ok = false;
      if (one) {
        ok = bm::HausTest(&comp, dilated[k].get(), UndilatedTemplates->Values[ti].get(), DilatedTemplates->Values[ti].get(),
                          dx, dy, kMaxDiff, kMaxDiff);
      } else {
        auto a3 = FgTemplates.GetInt(t);
        ok = bm::RankHausTest(&comp, dilated[k].get(), UndilatedTemplates->Values[ti].get(),
                              DilatedTemplates->Values[ti].get(), dx, dy, kMaxDiff, kMaxDiff, area1, a3 ? *a3 : 0,
                              static_cast<float>(Settings.RankHaus), &sumTab);
      }
      if (!ok) return errors::Wrap(ok.error(), kProcess, "");
      if (*ok) {
        match = t;
        break;
      }
    }
    if (match < 0) {
      // The undilated and dilated bitmaps are appended as a pair after assign, so one class number
      // finds both.
      CentroidPointsTemplates.AddPoint(x1, y1);
      assign(-1, pixa.Values[k], boxa.Values[k], pageNumber);
      UndilatedTemplates->AddBitmap(bordered[k]);
      DilatedTemplates->AddBitmap(dilated[k]);
      if (!one) FgTemplates.AddInt(area1);
    } else {
      assign(match, pixa.Values[k], boxa.Values[k], pageNumber);
    }
  }
  if (!one) NumberOfClasses = UndilatedTemplates->Size();
  return {};
}

common::Result<std::pair<std::int64_t, std::int64_t>> finalAlignmentPositioning(const bm::Bitmap& s, std::int64_t x,
                                                                               std::int64_t y, std::int64_t iDelX,
                                                                               std::int64_t iDelY, const bm::Bitmap& t) {
  constexpr const char* kProcess = "finalAlignmentPositioning";
  const std::int64_t w = t.Width, h = t.Height;
  // The window has the bordered template's size. Its corner is the box corner moved back by the
  // centroid displacement and by the border: a box at x = 100 with a displacement of 2 starts at
  // 100 - 2 - 6 = 92.
  auto rect = bm::Rect(x - iDelX - kBorder, y - iDelY - kBorder, w, h);
  if (!rect) return errors::Wrap(rect.error(), kProcess, "");
  auto cut = s.ClipRectangle(*rect);
  if (!cut) return errors::Wrap(cut.error(), kProcess, "");
  const bm::BitmapPtr& window = cut->first;
  auto scratch = window->CreateTemplate();
  if (!scratch) return errors::Wrap(scratch.error(), kProcess, "");
  std::int64_t best = 0x7FFFFFFF;
  std::pair<std::int64_t, std::int64_t> result{0, 0};
  for (std::int64_t dy = -1; dy <= 1; ++dy) {
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      // XOR overwrites the scratch bitmap, so each of the nine trials has to start from a fresh
      // copy of the window.
      auto c = bm::copyBitmap(*scratch, window.get());
      if (!c) return errors::Wrap(c.error(), kProcess, "");
      if (auto st = bm::rasterOperation(scratch->get(), dx, dy, w, h, bm::PixSrcXorDst, &t, 0, 0); !st) {
        return errors::Wrap(st.error(), kProcess, "");
      }
      const std::int64_t count = (*scratch)->countPixels();
      // The count is the number of pixels that differ, 0 being a perfect fit. The strict
      // comparison keeps the earliest shift on a tie, so nine equal counts give (-1, -1).
      if (count < best) {
        best = count;
        result = {dx, dy};
      }
    }
  }
  return result;
}

common::Status Classer::getULCorners(const bm::Bitmap& page, const bm::Boxes& boxa) {
  constexpr const char* kProcess = "getULCorners";
  // Created with the first page that has components; until then it stays null, which the later
  // steps treat as an error when they need a corner.
  if (!PtaUL) PtaUL = std::make_shared<bm::Points>();
  for (std::int64_t i = 0; i < boxa.Size(); ++i) {
    const std::int64_t g = BaseIndex + i;
    if (g >= CentroidPoints.Size()) return errors::Error(kProcess, "CentroidPoints");
    auto cls = ClassIDs.Get(g);
    if (!cls) return errors::Wrap(cls.error(), kProcess, "ClassIDs.Get");
    if (*cls >= CentroidPointsTemplates.Size() || *cls >= UndilatedTemplates->Size()) {
      return errors::Error(kProcess, "UndilatedTemplates.Get(iClass)");
    }
    const float x1 = pointX(CentroidPoints, g), y1 = pointY(CentroidPoints, g);
    const float x2 = pointX(CentroidPointsTemplates, *cls), y2 = pointY(CentroidPointsTemplates, *cls);
    // Template minus component, so subtracting the result from the box corner brings the two
    // centroids together. The border is the same on both sides and drops out.
    const std::int64_t iDelX = bm::roundDisplacement(x2 - x1);
    const std::int64_t iDelY = bm::roundDisplacement(y2 - y1);
    const auto& box = *boxa.Values[static_cast<std::size_t>(i)];
    auto d = finalAlignmentPositioning(page, box.MinX, box.MinY, iDelX, iDelY,
                                       *UndilatedTemplates->Values[static_cast<std::size_t>(*cls)]);
    if (!d) return errors::Wrap(d.error(), kProcess, "");
    // The stored corner is that of the template's content without border. With MinX 100, a
    // displacement of 2 and a best shift of 1, x becomes 100 + 1 - 2 = 99.
    PtaUL->AddPoint(static_cast<float>(box.MinX + d->first - iDelX), static_cast<float>(box.MinY + d->second - iDelY));
  }
  return {};
}

// Rebuilds the whole list from PtaUL, so it can be run again after more pages. PtaLL is replaced
// only at the end, and a failure leaves the earlier list in place.
common::Status Classer::ComputeLLCorners() {
  constexpr const char* kProcess = "Classer.ComputeLLCorners";
  if (!PtaUL) return errors::Error(kProcess, "UL Corners not defined");
  auto ll = std::make_shared<bm::Points>();
  for (std::int64_t i = 0; i < PtaUL->Size(); ++i) {
    auto cls = ClassIDs.Get(i);
    if (!cls) return errors::Wrap(cls.error(), kProcess, "ClassID");
    auto t = UndilatedTemplates->GetBitmap(*cls);
    if (!t) return errors::Wrap(t.error(), kProcess, "Undilated Templates");
    // The symbols are written without their border and placed by their bottom row.
    ll->AddPoint(pointX(*PtaUL, i), pointY(*PtaUL, i) + static_cast<float>((*t)->Height - 2 * kBorder - 1));
  }
  PtaLL = std::move(ll);
  return {};
}

common::Result<bm::BitmapPtr> Classer::Reconstruct(std::int64_t pageNumber, const std::vector<std::int64_t>& components,
                                                   const bm::Bitmaps& templates, std::int64_t width,
                                                   std::int64_t height) const {
  constexpr const char* kProcess = "Classer.Reconstruct";
  auto page = bm::New(width, height);
  if (!page) return errors::Wrap(page.error(), kProcess, "");
  // The numbers are document-wide component numbers, and nothing here checks them against
  // pageNumber, so the caller must pass those of this page. The templates must be unbordered and
  // indexed by class, since the corners refer to content without border.
  for (auto i : components) {
    if (!PtaUL || i < 0 || i >= PtaUL->Size()) return errors::Error(kProcess, "component without a corner");
    auto cls = ClassIDs.Get(i);
    if (!cls) return errors::Wrap(cls.error(), kProcess, "");
    auto t = templates.GetBitmap(*cls);
    if (!t) return errors::Wrap(t.error(), kProcess, "");
    auto x = PtaUL->GetIntX(i), y = PtaUL->GetIntY(i);
    if (!x || !y) return errors::Error(kProcess, "corner");
    // OR lets neighbouring symbols overlap without one erasing the other.
    if (auto s = bm::rasterOperation(page->get(), *x, *y, (*t)->Width, (*t)->Height, bm::PixSrcOrDst, t->get(), 0, 0); !s) {
      return errors::Wrap(s.error(), kProcess, "");
    }
  }
  if (auto r = Residuals.find(pageNumber); r != Residuals.end() && r->second) {
    if (auto s = bm::rasterOperation(page->get(), 0, 0, width, height, bm::PixSrcOrDst, r->second.get(), 0, 0); !s) {
      return errors::Wrap(s.error(), kProcess, "");
    }
  }
  return page;
}

}  // namespace doriziveze::internal::jbig2::encoder::classer
