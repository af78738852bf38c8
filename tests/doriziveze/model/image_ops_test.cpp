// Depth changes, rasters and bi-level conversion of images, and the image XObject's side of
// them (ToImage, SetImage, SetFilter).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doriziveze/core/errors.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/image.h"
#include "doriziveze/model/xobject.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using testing::MakeImage;

std::string hexOf(const common::Bytes& b) {
  std::string s;
  for (auto x : b) s += fmt::format("{:02x}", x);
  return s;
}

TEST(ImageResample, Table) {
  struct Case {
    const char* what;
    Image img;
    std::int64_t target;
    std::string want;  // hex of the new data, or "error: ..."
  };
  const Case cases[] = {
      // White stays white: 1-bit 1 is 255 at 8 bits, 4-bit 15 too.
      {"1 to 8", MakeImage(3, 1, 1, 1, {0xA0}), 8, "ff00ff"},
      {"4 to 8", MakeImage(2, 1, 4, 1, {0xF8}), 8, "ff88"},
      {"2 to 4", MakeImage(2, 1, 2, 1, {0xD0}), 4, "f5"},
      // Down keeps the top bits, and every row starts on a byte.
      {"8 to 1 rows padded", MakeImage(3, 2, 8, 1, {0x80, 0x7F, 0xFF, 0x00, 0xFF, 0x01}), 1, "a040"},
      {"16 to 8", MakeImage(1, 1, 16, 3, {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF}), 8, "12abff"},
      {"same depth", MakeImage(1, 1, 8, 1, {0x42}), 8, "42"},
      {"short data", MakeImage(2, 2, 8, 1, {1, 2, 3}), 1, "error: image data too short to resample (got 3 samples, expecting 4)"},
      {"bad target", MakeImage(1, 1, 8, 1, {1}), 33, "error: invalid target bits per component (33)"},
  };
  for (auto c : cases) {
    auto st = c.img.Resample(c.target);
    std::string got = st ? hexOf(c.img.Data) : "error: " + st.error().message();
    EXPECT_EQ(got, c.want) << c.what;
  }
  auto img = MakeImage(1 << 16, 1 << 16, 8, 1, {});
  EXPECT_TRUE(common::Is(img.Resample(1, 1 << 20).error(), common::ErrLimitExceeded));
}

TEST(ImageRaster, ModelsAndFailures) {
  auto gray = MakeImage(2, 1, 8, 1, {0x10, 0xF0});
  auto r = gray.ToRasterImage();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, internal::imageutil::ColorModel::kGray);
  EXPECT_EQ(hexOf(r->pix), "10f0");

  auto rgb = MakeImage(1, 1, 8, 3, {1, 2, 3});
  r = rgb.ToRasterImage();
  ASSERT_TRUE(r);
  EXPECT_EQ(hexOf(r->pix), "010203ff");

  auto gray16 = MakeImage(1, 1, 16, 1, {0xAB, 0xCD});
  r = gray16.ToRasterImage();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->model, internal::imageutil::ColorModel::kGray16);
  EXPECT_EQ(hexOf(r->pix), "abcd");

  // A pixel the data does not hold stays zero; the conversion still succeeds.
  auto shortRgb = MakeImage(2, 1, 8, 3, {9, 9, 9});
  r = shortRgb.ToRasterImage();
  ASSERT_TRUE(r);
  EXPECT_EQ(hexOf(r->pix), "090909ff00000000");

  EXPECT_EQ(MakeImage(1, 1, 8, 2, {0, 0}).ToRasterImage().error().message(), "unsupported colors");
  EXPECT_TRUE(common::Is(MakeImage(1 << 20, 1 << 20, 8, 1, {}).ToRasterImage().error(), common::ErrLimitExceeded));
}

TEST(ImageBinary, ThresholdOnlyWhenNeeded) {
  // Only black and white: 255 becomes bit 1, 0 bit 0, no threshold.
  auto bw = MakeImage(3, 1, 8, 1, {255, 0, 255});
  ASSERT_TRUE(bw.ConvertToBinary());
  EXPECT_EQ(hexOf(bw.Data), "a0");
  EXPECT_EQ(bw.BitsPerComponent, 1);

  // Gray levels go through an automatic threshold: the dark pixels end black, the light white.
  auto gray = MakeImage(4, 1, 8, 1, {10, 20, 240, 250});
  ASSERT_TRUE(gray.ConvertToBinary());
  ASSERT_EQ(gray.Data.size(), 1u);
  EXPECT_EQ(gray.Data[0] & 0x90, 0x10);

  auto rgb = MakeImage(2, 1, 8, 3, {255, 255, 255, 0, 0, 0});
  ASSERT_TRUE(rgb.ConvertToBinary());
  EXPECT_EQ(hexOf(rgb.Data), "80");
  EXPECT_EQ(rgb.ColorComponents, 1);

  auto one = MakeImage(8, 1, 1, 1, {0x5A});
  ASSERT_TRUE(one.ConvertToBinary());
  EXPECT_EQ(hexOf(one.Data), "5a");
}

TEST(ImageOther, Jbig2AlphaAndParams) {
  auto img = MakeImage(2, 1, 8, 1, {0, 255});
  auto j = img.ToJBIG2Image();
  ASSERT_TRUE(j) << j.error().message();
  EXPECT_EQ(j->Width, 2);
  ASSERT_FALSE(j->Data.empty());
  EXPECT_EQ(j->Data[0] & 0xC0, 0x80);  // black is the set bit
  EXPECT_EQ(MakeImage(1, 1, 8, 2, {0, 0}).ToJBIG2Image().error().message(), "unsupported colors");

  img.alphaData = {1, 2};
  img.AlphaMap([](std::uint8_t v) { return static_cast<std::uint8_t>(v * 10); });
  EXPECT_EQ(hexOf(img.alphaData), "0a14");
  EXPECT_EQ(img.GetParamsDict()->WriteString(), "<</Width 2/Height 1/ColorComponents 1/BitsPerComponent 8>>");
}

TEST(XObjectImageSide, ToImageSetImageSetFilter) {
  using testing::FirstPage;
  using testing::OnePage;
  using testing::Stream;
  auto o = FirstPage(OnePage("", {Stream(std::string("\x01\x02\x03\x04", 4),
                                         "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
                                         "/Decode [1 0]"),
                                  Stream("x", "/Width 1 /Height 1"), Stream("x", "/Width 1 /Height 1 /BitsPerComponent 8 /Decode 5 0 R"),
                                  Stream("x", "/Width 100000 /Height 100000 /BitsPerComponent 8")}));
  ASSERT_NE(o.page, nullptr);
  auto load = [&](int n) {
    auto s = core::As<core::PdfObjectStream>(*o.reader->GetIndirectObjectByNumber(n));
    auto loaded = NewXObjectImageFromStream(s);
    return loaded ? std::move(loaded).value() : nullptr;
  };
  auto ximg = load(4);
  auto img = ximg->ToImage();
  ASSERT_TRUE(img);
  EXPECT_EQ(hexOf(img->Data), "01020304");
  EXPECT_EQ(img->decode, (std::vector<double>{1, 0}));
  EXPECT_EQ(load(5)->ToImage().error().message(), "bits per component missing");
  EXPECT_EQ(load(6)->ToImage().error().message(), "invalid type");
  EXPECT_TRUE(common::Is(load(7)->ToImage().error(), common::ErrLimitExceeded));

  // Flate instead of no filter, then a new RGB image: both come back out of the written stream.
  ASSERT_TRUE(ximg->SetFilter(core::NewFlateEncoder()));
  auto written = ximg->ToPdfObject();
  EXPECT_EQ(written->Get("Filter")->WriteString(), "/FlateDecode");
  auto reencoded = ximg->ToImage();
  ASSERT_TRUE(reencoded);
  EXPECT_EQ(hexOf(reencoded->Data), "01020304");
  ASSERT_TRUE(ximg->SetImage(MakeImage(1, 1, 8, 3, {7, 8, 9}), nullptr));
  ximg->ToPdfObject();
  auto back = ximg->ToImage();
  ASSERT_TRUE(back);
  EXPECT_EQ(hexOf(back->Data), "070809");
  EXPECT_EQ(back->ColorComponents, 3);
  EXPECT_EQ(ximg->SetImage(MakeImage(1, 1, 8, 2, {1, 2}), nullptr).error().message(), "colorspace undefined");
  EXPECT_FALSE(load(5)->SetFilter(core::NewFlateEncoder()));  // no depth to give the filter
}

}  // namespace
}  // namespace doriziveze::model
