/*
 * Checks the way between gray or colour images and packed one-bit images, and then the encoder and
 * decoder built on them. Gray samples pass a threshold into JBIG2Image, where a set bit is black,
 * and come back as 0 for black and 255 for white. The bytes handed to EncodeBytes use the opposite
 * sense, with 1 as white. Failures are matched by a part of their message, since errors gather
 * prefixes on their way up.
 */
#include "doriziveze/core/jbig2_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "doriziveze/core/jbig2_encoder.h"

namespace doriziveze::core {
namespace {

using internal::imageutil::ColorModel;
using internal::imageutil::Image;

// The samples replace the buffer that Make set up, and nothing here compares their number with w *
// h, so a caller has to pass exactly one byte per pixel.
Image gray(int w, int h, std::vector<std::uint8_t> pix) {
  Image img = Image::Make(ColorModel::kGray, w, h);
  img.pix = std::move(pix);
  return img;
}

bool contains(const Error& e, const std::string& s) { return e.message().find(s) != std::string::npos; }

TEST(JBIG2Image, SettingsChecksInOrder) {
  struct Case {
    std::string name;
    JBIG2EncoderSettings s;
    std::string want;  // empty: valid
  };
  // Starts from the default settings and changes only what the case names, so a failure can come
  // from nothing else.
  auto with = [](auto f) {
    JBIG2EncoderSettings s;
    f(s);
    return s;
  };
  // NaN compares false with both bounds, which is how it gets past the range check. The case that
  // sets both threshold and compression expects the threshold message, and so pins which check
  // comes first.
  const Case cases[] = {
      {"defaults", {}, ""},
      {"nan threshold passes", with([](auto& s) { s.Threshold = std::nan(""); }), ""},
      {"threshold before compression", with([](auto& s) { s.Threshold = 2; s.Compression = 1; }),
       "provided threshold value: '2' must be in range [0.0, 1.0]"},
      {"x resolution", with([](auto& s) { s.ResolutionX = -1; }), "provided x resolution: '-1' must be positive or zero value"},
      {"y resolution", with([](auto& s) { s.ResolutionY = -2; }), "provided y resolution: '-2' must be positive or zero value"},
      {"default pixel", with([](auto& s) { s.DefaultPixelValue = 2; }), "default pixel value: '2' must be a value for the bit: {0,1}"},
      {"compression", with([](auto& s) { s.Compression = JB2SymbolCorrelation; }), "provided compression is not implemented yet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.s.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(st);
      continue;
    }
    // This has to be an ASSERT, because the next line reads the error, which a successful result
    // doesn't hold.
    ASSERT_FALSE(st);
    EXPECT_TRUE(contains(st.error(), "[JBIG2]Process: validateEncoder Message: " + c.want)) << st.error().message();
  }
}

TEST(JBIG2Image, GrayImagesBecomeBitsAndBack) {
  // One black pixel and eight white ones: the first sets the top bit of byte 0, giving 0x80, and
  // the ninth opens a second byte whose other seven bits are padding.
  const JBIG2Image nine = bwToJBIG2Image(gray(9, 1, {0, 255, 255, 255, 255, 255, 255, 255, 255}));
  EXPECT_TRUE(nine.HasPadding);
  EXPECT_EQ(nine.Data, (std::vector<std::uint8_t>{0x80, 0x00}));
  auto back = nine.ToGoImage();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 9);
  EXPECT_EQ(back->pix, (std::vector<std::uint8_t>{0, 255, 255, 255, 255, 255, 255, 255, 255}));

  // Rows packed bit after bit: 10 pixels a row, the second row from bit 2 of byte 1.
  JBIG2Image packed{10, 2, {0x80, 0x20, 0x00}, false};
  // Row 1 starts at bit 10, which is 0x20 in byte 1, so each row has its first pixel black. Twenty
  // bits fit in three bytes; rows padded to whole bytes would need four.
  auto bm = packed.toBitmap();
  ASSERT_TRUE(bm);
  EXPECT_TRUE((*bm)->GetPixel(0, 0));
  EXPECT_TRUE((*bm)->GetPixel(0, 1));
  EXPECT_EQ((*bm)->CountPixels(), 2);

  struct Bad {
    std::int64_t w, h;
    std::size_t bytes;
    std::string want;
  };
  // In the last case a padded row of 16 pixels takes 2 bytes, so 4 rows need 8 bytes and only 2
  // are given.
  const Bad bad[] = {
      {4, 4, 0, "image data not defined"},
      {0, 4, 1, "image height or width not defined"},
      {16, 4, 2, "JBIG2Image.toBitmap"},
  };
  for (const auto& b : bad) {
    JBIG2Image img;
    img.Width = b.w;
    img.Height = b.h;
    img.Data.assign(b.bytes, 0);
    img.HasPadding = true;
    auto r = img.toBitmap();
    ASSERT_FALSE(r);
    EXPECT_TRUE(contains(r.error(), b.want)) << r.error().message();
  }
}

TEST(JBIG2Image, ThresholdsOfTheConversion) {
  const Image mid = gray(4, 1, {0, 100, 200, 254});
  const Image bw = gray(2, 1, {0, 255});
  struct Case {
    std::string name;
    const Image* img;
    double t;
    std::vector<std::uint8_t> want;
  };
  // Bits are read from the top: at 0.5 the samples 0 and 100 turn black, giving 0xC0, and at 1
  // even 254 does, giving 0xF0. At 0 the mixed image loses even its true black, while an image
  // holding only 0 and 255 keeps it. The value -1 asks for an automatic threshold.
  const Case cases[] = {
      {"zero whitens intermediate values", &mid, 0, {0x00}},
      {"zero keeps black of a black and white image", &bw, 0, {0x80}},
      {"one blackens all below 255", &mid, 1, {0xF0}},
      {"half", &mid, 0.5, {0xC0}},
      {"automatic", &bw, -1, {0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = GoImageToJBIG2(c.img, c.t);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Data, c.want);
  }
  // Above 1.0 is an error, unlike the -1 in the table.
  auto far = GoImageToJBIG2(&mid, 1.5);
  ASSERT_FALSE(far);
  EXPECT_TRUE(contains(far.error(), "provided threshold is not in a range {0.0, 1.0}"));
  auto none = GoImageToJBIG2(nullptr, 0.5);
  ASSERT_FALSE(none);
  EXPECT_TRUE(contains(none.error(), "image 'i' not defined"));
  // Colour images go through gray first.
  Image rgb = Image::Make(ColorModel::kRGBA, 2, 1);
  // Four bytes a pixel: one opaque black and one opaque white, so the result must equal that of
  // the black and white gray image.
  rgb.pix = {0, 0, 0, 255, 255, 255, 255, 255};
  auto c = GoImageToJBIG2(&rgb, -1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Data, (std::vector<std::uint8_t>{0x80}));
}

TEST(JBIG2Image, FilterEncodingRoundTripsThroughItsDecoding) {
  JBIG2Encoder enc;
  enc.ColorComponents = 1;
  enc.BitsPerComponent = 1;
  enc.Width = 10;
  enc.Height = 3;
  // 1 = white, rows back to back, the last two bits fill.
  const Bytes data = {0x3F, 0xBF, 0xF0, 0x5C};
  // 3 rows of 10 pixels make 30 bits in 4 bytes. The last byte, 0x5C, ends in two zero bits, so
  // the comparison below also requires the fill bits to come back as zero.
  auto coded = enc.EncodeBytes(data);
  ASSERT_TRUE(coded) << coded.error().message();
  // No width, height or component count is set here, so the decoder has to take the size from the
  // coded data.
  JBIG2Encoder dec;
  auto back = dec.DecodeBytes(*coded);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, data);
  // The embedded form holds one page.
  auto second = enc.EncodeBytes(data);
  // The encoder keeps the page from its first call, so the same object can't be used for a second
  // image unless file mode is on.
  ASSERT_FALSE(second);
  EXPECT_TRUE(contains(second.error(), "FileMode disallows adding more than one page"));

  JBIG2Encoder file;
  file.ColorComponents = 1;
  file.BitsPerComponent = 1;
  file.Width = 10;
  file.Height = 3;
  file.DefaultPageSettings.FileMode = true;
  file.DefaultPageSettings.DuplicatedLinesRemoval = true;
  ASSERT_TRUE(file.EncodeBytes(data));
  // In file mode pages add up over the calls, and this second result holds both of them. The first
  // result is only checked for success.
  auto two = file.EncodeBytes(data);
  ASSERT_TRUE(two);
  auto pages = dec.DecodeImages(*two);
  ASSERT_TRUE(pages) << pages.error().message();
  EXPECT_EQ(pages->size(), 2u);

  JBIG2Encoder none;
  auto e = none.Encode();
  ASSERT_FALSE(e);
  EXPECT_TRUE(contains(e.error(), "document input data not defined"));
  JBIG2EncoderSettings symbols;
  symbols.Compression = JB2SymbolRankHaus;
  JBIG2Image img;
  img.Width = 8;
  img.Height = 1;
  img.Data = {0x81};
  img.HasPadding = true;
  // Settings are checked when the page is added, not at encoding. The error names the adding
  // method as well as the failed check, so both parts are looked for.
  auto refused = none.AddPageImage(&img, &symbols);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(contains(refused.error(), "JBIG2Document.AddPageImage"));
  EXPECT_TRUE(contains(refused.error(), "provided compression is not implemented yet"));
  auto gray = img.ToGoImage();
  ASSERT_TRUE(gray);
  // A new encoder is used because an encoder outside file mode takes a single page.
  auto viaImage = JBIG2Encoder().EncodeImage(*gray);
  ASSERT_TRUE(viaImage) << viaImage.error().message();
  auto decoded = dec.DecodeImages(*viaImage);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 1u);
  EXPECT_EQ((*decoded)[0].pix, gray->pix);
}

}  // namespace
}  // namespace doriziveze::core
