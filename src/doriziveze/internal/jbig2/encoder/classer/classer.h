// The symbol classifier: pages are cut into components, each compared with the templates of
// the classes of about its size (within 2 pixels, nearest sizes first) by rank Hausdorff
// distance or by correlation, and either joins the first class it matches or founds a new
// class with itself (6-pixel bordered) as the template. For every component it keeps its
// class, page and the upper-left corner at which its class template's content reproduces it.
// What the size limits leave out of a page is kept as that page's residual bitmap.
// Thread safety: one classifier per document, one caller.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/basic/nums.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/bitmap/bitmaps.h"
#include "doriziveze/internal/jbig2/bitmap/components.h"
#include "doriziveze/internal/jbig2/bitmap/points.h"

namespace doriziveze::internal::jbig2::encoder::classer {

enum Method : int { RankHaus = 0, Correlation = 1 };

// On, the correlation method also computes each candidate's full score in two ways and fails
// when they, or the early-stopping test, disagree on a match. Off outside debugging.
inline bool debugCorrelationScore = false;

// The white border every component and template carries while being compared.
inline constexpr std::int64_t kBorder = 6;

struct Settings {
  std::int64_t MaxCompWidth = 0;
  std::int64_t MaxCompHeight = 0;
  int SizeHaus = 0;
  double RankHaus = 0;
  double Thresh = 0;
  double WeightFactor = 0;
  bool KeepClassInstances = false;
  int Components = 0;
  int Method = 0;

  // Fills the zero fields with the defaults.
  void SetDefault();
  [[nodiscard]] common::Status Validate() const;
};

Settings DefaultSettings();

class Classer {
 public:
  [[nodiscard]] static common::Result<std::unique_ptr<Classer>> Init(const Settings& settings);

  // Cuts the page into components and classifies them; a classifier keeps the method of its
  // first page.
  [[nodiscard]] common::Status AddPage(const bitmap::BitmapPtr& inputPage, std::int64_t pageNumber, int method);
  // PtaLL from PtaUL: the lower-left corner of each component's unbordered template.
  [[nodiscard]] common::Status ComputeLLCorners();
  // The page as its classified components' templates (unbordered, one per class) at their
  // corners, plus the page's residual.
  [[nodiscard]] common::Result<bitmap::BitmapPtr> Reconstruct(std::int64_t pageNumber,
                                                              const std::vector<std::int64_t>& components,
                                                              const bitmap::Bitmaps& templates, std::int64_t width,
                                                              std::int64_t height) const;

  std::int64_t BaseIndex = 0;
  classer::Settings Settings;
  basic::IntSlice ComponentsNumber;
  basic::IntSlice TemplateAreas;
  std::map<std::int64_t, std::int64_t> Widths;
  std::map<std::int64_t, std::int64_t> Heights;
  std::int64_t NumberOfClasses = 0;
  bitmap::BitmapsArray ClassInstances;
  bitmap::BitmapsPtr UndilatedTemplates = std::make_shared<bitmap::Bitmaps>();
  bitmap::BitmapsPtr DilatedTemplates = std::make_shared<bitmap::Bitmaps>();
  std::map<std::int64_t, std::vector<std::int64_t>> TemplatesSize;
  basic::NumSlice FgTemplates;
  bitmap::Points CentroidPoints;
  bitmap::Points CentroidPointsTemplates;
  basic::IntSlice ClassIDs;
  basic::IntSlice ComponentPageNumbers;
  std::shared_ptr<bitmap::Points> PtaUL;
  std::shared_ptr<bitmap::Points> PtaLL;
  // Per page: its set pixels in no classified component (absent when there are none).
  std::map<std::int64_t, bitmap::BitmapPtr> Residuals;

 private:
  common::Status addPageComponents(const bitmap::Bitmap& page, const bitmap::Boxes& boxa, const bitmap::Bitmaps& pixa,
                                   std::int64_t pageNumber, int method);
  common::Status classifyCorrelation(const bitmap::Boxes& boxa, const bitmap::Bitmaps& pixa, std::int64_t pageNumber);
  common::Status classifyRankHaus(const bitmap::Boxes& boxa, const bitmap::Bitmaps& pixa, std::int64_t pageNumber);
  common::Status getULCorners(const bitmap::Bitmap& page, const bitmap::Boxes& boxa);
  // Joins class t, or founds a new one when t is -1.
  void assign(std::int64_t t, const bitmap::BitmapPtr& component, const std::shared_ptr<bitmap::Box>& box,
              std::int64_t pageNumber);
  std::vector<std::int64_t> candidates(std::int64_t width, std::int64_t height) const;

  int method_ = -1;
};

// The best one-pixel shift (dx, dy) of template t over the page window at (x, y).
[[nodiscard]] common::Result<std::pair<std::int64_t, std::int64_t>> finalAlignmentPositioning(
    const bitmap::Bitmap& s, std::int64_t x, std::int64_t y, std::int64_t iDelX, std::int64_t iDelY,
    const bitmap::Bitmap& t);

}  // namespace doriziveze::internal::jbig2::encoder::classer
