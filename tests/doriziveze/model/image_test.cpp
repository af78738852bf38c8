/*
 * Checks how images read and write packed samples, how single pixels become colours, and how
 * colour spaces convert whole images to RGB or gray. Images are built in memory from raw bytes;
 * `colorText` and `hex` turn a pixel or a converted image into text, with failures in the same
 * form. The later tests take the colour space either from a constructor or from objects of a small
 * document, then hand the image to it. Many cases cut the data short or add a byte, to pin down
 * where reading has to stop.
 */
#include "doriziveze/model/image.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "doriziveze/model/colorspace.h"
#include "model_fixtures.h"

namespace doriziveze::model {
namespace {

using testing::Doc;
using testing::MakeImage;
using testing::StreamBody;


// Prints the colour model as its number, then the four stored values, with unused ones as 0. In
// the cases below 0 is gray at up to 8 bits, 1 gray at 16, 2 RGB with alpha at 8 bits, 3 the same
// at 16 and 4 CMYK.
std::string colorText(const Result<ImageColor>& c) {
  if (!c) return "error: " + c.error().message();
  return fmt::format("{} {}", static_cast<int>(c->model), fmt::join(c->v, " "));
}

// Shows just the data bytes, so a wrong width or depth in the converted image goes unnoticed
// unless it changes them.
std::string hex(const Result<Image>& img) {
  if (!img) return "error: " + img.error().message();
  std::string s;
  for (auto b : img->Data) s += fmt::format("{:02x}", b);
  return s;
}

TEST(Image, SamplesAndPixels) {
  // 0xA4 is 10100100. Rows follow each other without padding here, so row 0 is 101 and row 1
  // starts at bit 3 with 001.
  Image bits = MakeImage(3, 2, 1, 1, {0xA4});
  EXPECT_EQ(*bits.GetSamples(), (std::vector<std::uint32_t>{1, 0, 1, 0, 0, 1}));
  EXPECT_EQ(colorText(bits.ColorAt(0, 1)), "0 0 0 0 0");
  EXPECT_EQ(colorText(bits.ColorAt(2, 1)), "0 255 0 0 0");
  // x is not held against the width: (3, 0) is bit 3, the same as (0, 1). What counts is whether
  // the pixel lies inside the data, which (0, 8) at bit 24 does not.
  EXPECT_EQ(colorText(bits.ColorAt(3, 0)), colorText(bits.ColorAt(0, 1)));
  EXPECT_EQ(colorText(bits.ColorAt(0, 8)), "error: image coordinates out of range (0, 8)");
  EXPECT_EQ(colorText(bits.ColorAt(-1, 0)), "error: image coordinates out of range (-1, 0)");
  // A decode of 1 to 0 inverts the samples, so the set bit at (0, 0) turns black.
  bits.decode = {1, 0};
  EXPECT_EQ(colorText(bits.ColorAt(0, 0)), "0 0 0 0 0");
  EXPECT_EQ(colorText(bits.ColorAt(1, 0)), "0 255 0 0 0");

  Image packed = MakeImage(3, 1, 1, 1, {});
  // The three bits fill the byte from the top and the rest stays zero: 101 becomes 10100000.
  packed.SetSamples({1, 0, 1});
  EXPECT_EQ(packed.Data, (common::Bytes{0xA0}));

  // Short data yields the samples it holds, and surplus data is cut at width * height *
  // components.
  EXPECT_EQ(MakeImage(2, 2, 8, 1, {1, 2, 3}).GetSamples()->size(), 3u);
  EXPECT_EQ(MakeImage(2, 2, 8, 1, {1, 2, 3, 4, 5}).GetSamples()->size(), 4u);
  // Wide samples: three of 32 bits take twelve bytes.
  EXPECT_EQ(*MakeImage(3, 1, 32, 1, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}).GetSamples(),
            (std::vector<std::uint32_t>{1, 2, 3}));
  // 2^40 pixels are refused by their declared size, although the image holds no data at all.
  auto huge = MakeImage(1 << 20, 1 << 20, 8, 1, {});
  EXPECT_EQ(huge.GetSamples().error().message(), "limit exceeded: image pixels");

  // A 4-bit RGB image of width 1: pixel 1 takes the low nibble of byte 1 and byte 2.
  Image nibbles = MakeImage(1, 2, 4, 3, {0x12, 0x34, 0x56});
  // A nibble is scaled to 8 bits by 255/15 = 17, so 1, 2, 3 become 17, 34, 51. Alpha is 255 when
  // the image has none.
  EXPECT_EQ(colorText(nibbles.ColorAt(0, 0)), "2 17 34 51 255");
  EXPECT_EQ(colorText(nibbles.ColorAt(0, 1)), "2 68 85 102 255");
  EXPECT_EQ(colorText(MakeImage(1, 2, 4, 3, {0x12, 0x34}).ColorAt(0, 1)),
            "error: image coordinates out of range (0, 1)");

  struct Case {
    Image img;
    std::int64_t x, y;
    const char* want;
  };
  // 16-bit samples have the high byte first: 0x56 0x78 is 22136. In the row of width 2^62 the byte
  // offset 3 * 2^62 * 4 wraps to 0 in 64 bits, so an unchecked product would return the first
  // pixel instead of the error. 0x1B holds the 2-bit samples 0, 1, 2, 3, and sample 1 scales to
  // 85.
  const Case kCases[] = {
      {MakeImage(2, 1, 8, 2, {1, 2, 3, 4}), 0, 0, "error: unsupported image colorspace"},
      {MakeImage(2, 1, 0, 1, {1, 2}), 0, 0, "error: invalid bits per component (0)"},
      {MakeImage(2, 1, 16, 1, {0x12, 0x34, 0x56, 0x78}), 1, 0, "1 22136 0 0 0"},
      {MakeImage(2, 1, 16, 1, {0x12, 0x34, 0x56}), 1, 0, "error: image coordinates out of range (1, 0)"},
      // Every byte of a pixel lies inside the data, or the pixel is out of range.
      {MakeImage(2, 1, 8, 3, {1, 2, 3, 4}), 1, 0, "error: image coordinates out of range (1, 0)"},
      {MakeImage(2, 1, 8, 3, {1, 2, 3, 4, 5, 6}), 1, 0, "2 4 5 6 255"},
      {MakeImage(1, 1, 16, 3, {0, 1, 0, 2, 0}), 0, 0, "error: image coordinates out of range (0, 0)"},
      {MakeImage(1, 1, 16, 3, {0, 1, 0, 2, 0, 3}), 0, 0, "3 1 2 3 65535"},
      {MakeImage(2, 1, 8, 4, {1, 2, 3, 4, 5, 6, 7}), 1, 0, "error: image coordinates out of range (1, 0)"},
      {MakeImage(2, 1, 8, 4, {1, 2, 3, 4, 5, 6, 7, 8}), 1, 0, "4 5 6 7 8"},
      {MakeImage(std::int64_t{1} << 62, 4, 8, 4, {1, 2, 3, 4}), 0, 3,
       "error: image coordinates out of range (0, 3)"},
      {MakeImage(2, 1, 2, 1, {0x1B}), 1, 0, "0 85 0 0 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(colorText(c.img.ColorAt(c.x, c.y)), c.want);
  }
  Image alpha = MakeImage(1, 1, 8, 3, {1, 2, 3});
  // A stored alpha value takes the place of the default 255.
  alpha.alphaData = {9};
  EXPECT_EQ(colorText(alpha.ColorAt(0, 0)), "2 1 2 3 9");
}

TEST(Image, DeviceConversions) {
  auto cmyk = NewPdfColorspaceDeviceCMYK();
  EXPECT_EQ(hex(cmyk->ImageToRGB(MakeImage(1, 1, 8, 4, {0, 0, 0, 0}))), "ffffff");
  EXPECT_EQ(hex(cmyk->ImageToRGB(MakeImage(2, 1, 8, 4, {255, 0, 0, 0, 0, 0, 0, 255}))), "00ffff000000");
  // Four components need eight decode numbers; six are refused rather than filled up with
  // defaults.
  Image sixDecode = MakeImage(1, 1, 8, 4, {0, 0, 0, 0});
  sixDecode.decode = {0, 1, 0, 1, 0, 1};
  EXPECT_EQ(hex(cmyk->ImageToRGB(sixDecode)), "error: invalid decode array");
  // Other depths: samples read at their depth, outputs scaled to 8 bits.
  EXPECT_EQ(hex(cmyk->ImageToRGB(MakeImage(1, 1, 16, 4, {0, 0, 0x80, 0, 0xff, 0xff, 0, 0}))), "ff7f00");
  // Each pixel takes four bits of 0x0F: 0000 is no ink, so white, and 1111 is full ink, so black.
  EXPECT_EQ(hex(cmyk->ImageToRGB(MakeImage(2, 1, 1, 4, {0x0F}))), "ffffff000000");
  EXPECT_EQ(hex(cmyk->ImageToRGB(MakeImage(2, 1, 8, 4, {0, 0, 0, 0, 1}))), "error: image coordinates out of range (1, 0)");
  Image inverted = MakeImage(1, 1, 8, 4, {0, 0, 0, 0});
  // Inverting just the first pair turns cyan 0 into full cyan, which removes red.
  inverted.decode = {1, 0, 0, 1, 0, 1, 0, 1};
  EXPECT_EQ(hex(cmyk->ImageToRGB(inverted)), "00ffff");

  auto gray = NewPdfColorspaceDeviceGray();
  EXPECT_EQ(hex(gray->ImageToRGB(MakeImage(2, 1, 8, 1, {0, 128}))), "000000808080");
  EXPECT_EQ(hex(gray->ImageToRGB(MakeImage(3, 1, 8, 1, {0, 128}))), "error: image coordinates out of range (2, 0)");
  // Red gives 0.299 * 255 = 76.2, cut to 0x4c. White ends at fe, one below full, so an exact ff
  // must not be expected here. The seventh byte belongs to no pixel and is ignored.
  EXPECT_EQ(hex(NewPdfColorspaceDeviceRGB()->ImageToGray(MakeImage(2, 1, 8, 3, {255, 255, 255, 255, 0, 0, 9}))), "fe4c");
}

// A sampled transform whose table gives nothing: no outputs for the alternate's components.
const std::string kNoOutputs = StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1 0 1 0 1 0 1]/Size[1]/BitsPerSample 8", "");

// Image conversions of the other families, through files' own space objects.
TEST(Image, FamilyConversions) {
  // The first body is the colour space, loaded as object 1; a second one is the tint function or
  // profile stream it refers to as 2 0 R.
  struct Case {
    std::vector<std::string> bodies;
    Image img;
    const char* want;
  };
  // Indexed samples are used as they are, not scaled, and an index above the highest entry takes
  // the last colour: 5 gives entry 1. For DeviceN, (0 + 1) / 2 = 0.5 is cut to 7f. CalRGB gives
  // two pixels for seven bytes without an error, where an Indexed image with an empty table
  // reports one. The ICC streams hold no usable profile, so N decides: 4 converts as CMYK, 3 as
  // RGB.
  const Case kCases[] = {
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, MakeImage(3, 1, 8, 1, {0, 1, 5}), "ff000000ff0000ff00"},
      {{"[/Indexed /DeviceRGB 1 <FF000000FF00>]"}, MakeImage(4, 1, 2, 1, {0x1B}), "ff000000ff0000ff0000ff00"},
      {{"[/Indexed /DeviceGray 255 <>]"}, MakeImage(1, 1, 8, 1, {0}), "error: image coordinates out of range (0, 0)"},
      {{"[/Separation /S /DeviceGray 2 0 R]", "<</FunctionType 2/Domain[0 1]/C0[1]/C1[0]/N 1>>"},
       MakeImage(2, 1, 8, 1, {0, 255}), "ffffff000000"},
      {{"[/Separation /S /DeviceCMYK 2 0 R]", kNoOutputs}, MakeImage(1, 1, 8, 1, {0}),
       "error: tint transform gives 0 outputs, the alternate space takes 4"},
      {{"[/DeviceN [/A /B] /DeviceGray 2 0 R]", StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ add 2 div }")},
       MakeImage(2, 1, 8, 2, {0, 255, 255, 255, 7}), "7f7f7fffffff"},
      {{"[/DeviceN [/A /B] /DeviceGray 2 0 R]", StreamBody("/FunctionType 4/Domain[0 1 0 1]", "{ }")},
       MakeImage(1, 1, 8, 2, {0, 0}), "error: tint transform gives 2 outputs, the alternate space takes 1"},
      {{"[/DeviceN [] /DeviceGray 2 0 R]", StreamBody("/FunctionType 4/Domain[]", "{ 1 }")}, MakeImage(1, 1, 8, 1, {0}),
       "error: DeviceN colorspace without colorants"},
      {{"[/CalRGB <</WhitePoint [1 1 1]>>]"}, MakeImage(3, 1, 8, 3, {0, 0, 0, 255, 255, 255, 9}), "000000fff1e7"},
      {{"[/CalGray <</WhitePoint [1 1 1]>>]"}, MakeImage(1, 1, 8, 1, {255}), "fff1e7"},
      {{"[/Lab <</WhitePoint [0.9505 1 1.089]>>]"}, MakeImage(1, 1, 8, 3, {0, 128, 128}), "000000"},
      {{"/Pattern"}, MakeImage(1, 1, 8, 1, {0}), "error: invalid colorspace for image (pattern)"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 4", "p")}, MakeImage(1, 1, 8, 4, {0, 0, 0, 0}), "ffffff"},
      {{"[/ICCBased 2 0 R]", StreamBody("/N 3", "p")}, MakeImage(1, 1, 8, 3, {1, 2, 3}), "010203"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bodies[0]);
    Doc d(c.bodies);
    auto cs = NewPdfColorspaceFromPdfObject(d.Obj(1));
    // The space itself must load even in the rows that want an error; those errors come from the
    // conversion.
    ASSERT_TRUE(cs) << cs.error().message();
    EXPECT_EQ(hex((*cs)->ImageToRGB(c.img)), c.want);
  }
}

}  // namespace
}  // namespace doriziveze::model
