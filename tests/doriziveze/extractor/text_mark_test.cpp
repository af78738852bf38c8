#include "doriziveze/extractor/text_mark.h"

#include <gtest/gtest.h>

#include <numbers>

namespace doriziveze::extractor {
namespace {

const PdfRectangle kMedia{0, 0, 612, 792};

TEST(TextMark, OrientationAndClipping) {
  static const struct {
    const char* name;
    transform::Matrix trm;
    transform::Point end;
    int orient;
    PdfRectangle page, oriented;
  } cases[] = {
      {"upright", transform::NewMatrix(10, 0, 0, 10, 100, 100), {105, 100}, 0, {100, 100, 105, 110}, {100, 100, 105, 110}},
      {"a tenth of a degree", transform::ScaleMatrix(10, 10).Mult(transform::RotationMatrix(0.1 / 180 * std::numbers::pi)),
       {5, 0}, 0, {0, 0, 5, 10}, {0, 0, 5, 10}},
      {"x axis down the page", transform::NewMatrix(0, -10, 10, 0, 100, 700), {100, 695}, 90,
       {90, 695, 100, 700}, {92, 90, 97, 100}},
      {"straddling the left edge", transform::NewMatrix(10, 0, 0, 10, -2, 0), {3, 0}, 0, {0, 0, 3, 10}, {0, 0, 3, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = newTextMark("a", c.trm, c.end, nullptr, kBlack, kBlack, kMedia);
    ASSERT_TRUE(m.onPage);
    EXPECT_EQ(m.mark.orient, c.orient);
    const auto& b = m.mark.originaBBox();
    EXPECT_NEAR(b.Llx, c.page.Llx, 1e-6);
    EXPECT_NEAR(b.Lly, c.page.Lly, 1e-6);
    EXPECT_NEAR(b.Urx, c.page.Urx, 1e-6);
    EXPECT_NEAR(b.Ury, c.page.Ury, 1e-6);
    const auto& o = m.mark.box;
    EXPECT_NEAR(o.Llx, c.oriented.Llx, 1e-6);
    EXPECT_NEAR(o.Lly, c.oriented.Lly, 1e-6);
    EXPECT_NEAR(o.Urx, c.oriented.Urx, 1e-6);
    EXPECT_NEAR(o.Ury, c.oriented.Ury, 1e-6);
  }
  auto off = newTextMark("a", transform::NewMatrix(10, 0, 0, 10, -50, 0), {-45, 0}, nullptr, kBlack, kBlack, kMedia);
  EXPECT_FALSE(off.onPage);
}

TEST(TextMark, DiacriticAreaAndTables) {
  textMark base, d;
  base.box = {10, 0, 20, 10};
  d.box = {12, 4, 18, 12};
  EXPECT_TRUE(base.inDiacriticArea(d));
  d.box = {12, 6, 18, 12};
  EXPECT_FALSE(base.inDiacriticArea(d));
  EXPECT_EQ(diacriticToCombining(0x00B4), 0x0301);
  EXPECT_EQ(diacriticToCombining(0x204E), 0x0359);
  EXPECT_EQ(diacriticToCombining('a'), 0);
  EXPECT_EQ(spaceMark().Text, "[X]");
  EXPECT_TRUE(spaceMark().Meta);
  EXPECT_EQ(spaceMark().FillColor, kWhite);
}

TEST(TextMark, Colours) {
  auto cmyk = model::NewPdfColorspaceDeviceCMYK();
  EXPECT_EQ(pdfColorToGoColor(cmyk.get(), model::NewPdfColorDeviceCMYK(0, 0, 0, 1)), kBlack);
  auto rgb = model::NewPdfColorspaceDeviceRGB();
  EXPECT_EQ(pdfColorToGoColor(rgb.get(), model::NewPdfColorDeviceRGB(1, 0.5, 0)), (Color{255, 127, 0, 255}));
  EXPECT_EQ(pdfColorToGoColor(nullptr, nullptr), kBlack);
  // A colour of another space does not convert: black.
  EXPECT_EQ(pdfColorToGoColor(cmyk.get(), model::NewPdfColorDeviceRGB(1, 1, 1)), kBlack);
}

}  // namespace
}  // namespace doriziveze::extractor
