// Colour conversions beside the peers that render PDF colour the same way: a page of one
// filled square per case, rendered by pdftoppm or by mutool (whose Debian build has no colour
// management and converts ICC-based colours through their alternate or device space, as the
// engine does), sampled at each square's centre. DeviceCMYK images beside ImageMagick.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "doriziveze/model/colorspace.h"
#include "../../read_file.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;
using testing::StreamBody;

struct Case {
  std::string space;         // the ColorSpace resource in PDF syntax; extra objects are 4, 5, ...
  std::vector<double> vals;  // the operands of sc
};

// A folder of this process's own, removed when the process ends.
fs::path workDir() {
  // A static local is made on the first call and destroyed at normal process exit, so tests that
  // are skipped create no folder. The process id in the path keeps test processes running side by
  // side from overwriting each other's files.
  static const struct Dir {
    Dir() : path(fs::path(VELMORANDI_BINARY_DIR) / "colour_peers" / std::to_string(getpid())) {
      fs::create_directories(path);
    }
    ~Dir() {
      // The error_code overload reports failure without throwing; an exception leaving a
      // destructor would end the process.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path path;
  } dir;
  return dir.path;
}

// The shell's command -v exits with 0 only when it finds the tool, so a test can skip itself where
// the peer is absent.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A binary PPM's pixels (P6, maxval 255).
struct Ppm {
  int w = 0, h = 0;
  std::string px;
  // Rows count from the top. In an image 220 wide, the pixel at 30, 10 starts at byte (10 * 220 +
  // 30) * 3 = 6690. The caller must stay inside the image. Without the unsigned casts, a byte such
  // as FF could read as -1 where char is signed.
  std::array<int, 3> at(int x, int y) const {
    std::size_t o = (static_cast<std::size_t>(y) * w + x) * 3;
    return {static_cast<unsigned char>(px[o]), static_cast<unsigned char>(px[o + 1]), static_cast<unsigned char>(px[o + 2])};
  }
};

Ppm readPpm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int maxval = 0;
  Ppm p;
  in >> magic >> p.w >> p.h >> maxval;
  // Exactly one white space byte separates maxval from the pixels. Skipping white space in general
  // would also swallow leading pixel bytes that happen to equal a space or a newline.
  in.get();
  p.px = data.substr(static_cast<std::size_t>(in.tellg()));
  EXPECT_EQ(magic, "P6");
  EXPECT_EQ(p.px.size(), static_cast<std::size_t>(p.w) * p.h * 3);
  return p;
}

// Builds the page, renders it with `render` (a command with IN and OUT), and compares each
// square with the engine's RGB of the same colour.
void compare(const std::vector<Case>& cases, const std::vector<std::string>& extra, const std::string& render,
             int tolerance) {
  // Square i takes colour space Ci and covers x from 20 * i to 20 * i + 20, so the cases lie side
  // by side in one row.
  std::string colorSpaces, content;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    colorSpaces += "/C" + std::to_string(i) + " " + cases[i].space + " ";
    content += "/C" + std::to_string(i) + " cs";
    for (double v : cases[i].vals) content += " " + std::to_string(v);
    content += " sc " + std::to_string(20 * i) + " 0 20 20 re f\n";
  }
  // The position in this list is the object number: 1 catalog, 2 page tree, 3 content, extras from
  // 4, and the page last. With four extras the page is object 8, which is what Kids computes.
  // Inserting a body elsewhere breaks these references.
  std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[" + std::to_string(4 + extra.size()) + " 0 R]/Count 1>>",
  };
  bodies.push_back(StreamBody("", content));
  for (const auto& e : extra) bodies.push_back(e);
  bodies.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 " + std::to_string(20 * cases.size()) +
                   " 20]/Contents 3 0 R/Resources<</ColorSpace<<" + colorSpaces + ">>>>>>");
  std::string pdf = core::testing::BuildPdf(bodies, "/Root 1 0 R").bytes;
  fs::path dir = workDir();
  fs::path in = dir / "page.pdf", out = dir / "page.ppm";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the renderer starts.
  std::ofstream(in, std::ios::binary) << pdf;
  // IN: the PDF; OUT: the PPM to write; OUTBASE: OUT without its extension.
  std::string cmd = render;
  // OUTBASE must be replaced before OUT, its own prefix; the other way round would leave a path
  // followed by BASE.
  if (auto at = cmd.find("OUTBASE"); at != std::string::npos) cmd.replace(at, 7, (dir / "page").string());
  if (auto at = cmd.find("OUT"); at != std::string::npos) cmd.replace(at, 3, out.string());
  // The command must contain IN: the position is not checked, and replace throws when nothing was
  // found.
  cmd.replace(cmd.find("IN"), 2, in.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Ppm img = readPpm(ReadWholeFile(out));
  // At 72 dpi one point is one pixel, so the width confirms the scale that the sampling positions
  // below depend on.
  ASSERT_EQ(img.w, static_cast<int>(20 * cases.size()));

  // The engine reads the spaces from the same bodies as the renderer, so both sides start from
  // identical objects.
  testing::Doc doc(bodies);
  auto page = core::As<core::PdfObjectDictionary>(doc.Inner(static_cast<int>(bodies.size())));
  auto res = core::As<core::PdfObjectDictionary>(page->Get("Resources"));
  auto spaces = core::As<core::PdfObjectDictionary>(res->Get("ColorSpace"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].space);
    auto cs = NewPdfColorspaceFromPdfObject(spaces->Get("C" + std::to_string(i)));
    ASSERT_TRUE(cs) << cs.error().message();
    auto c = (*cs)->ColorFromFloats(cases[i].vals);
    ASSERT_TRUE(c) << c.error().message();
    auto rgb = (*cs)->ColorToRGB(*c);
    ASSERT_TRUE(rgb) << rgb.error().message();
    auto* r = AsColor<PdfColorDeviceRGB>(*rgb);
    ASSERT_TRUE(r);
    // The centre lies ten pixels from the edges of the square, where blending with a neighbour
    // cannot affect it.
    auto peer = img.at(static_cast<int>(20 * i + 10), 10);
    double ours[3] = {r->R(), r->G(), r->B()};
    // The engine's value is not rounded first, so the tolerance, in steps of 1/255, also absorbs
    // the peer's rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(ours[k] * 255, peer[k], tolerance) << "channel " << k;
  }
}

std::string profile(const char* name, const std::string& dict) {
  return StreamBody(dict, ReadWholeFile(fs::path("/usr/share/color/icc/ghostscript") / name));
}

TEST(ColourPeers, DeviceIndexedAndTintTransformsBesidePdftoppm) {
  if (!have("pdftoppm")) GTEST_SKIP() << "pdftoppm not installed";
  // The trailing numbers are the object numbers used by the cases, so new entries belong at the
  // end. For object 6 the inputs 0.5 0.8 leave 0.4 0.25 0.8: the product, half of the first, and
  // the second. The sample string of object 7 needs its explicit length of 9 because it contains
  // zero bytes.
  std::vector<std::string> extra = {
      "<</FunctionType 2/Domain[0 1]/C0[1 1 1]/C1[0.2 0.4 0.9]/N 1>>",                            // 4
      StreamBody("/FunctionType 4/Domain[0 1]/Range[0 1]", "{ 1 exch sub }"),                     // 5
      StreamBody("/FunctionType 4/Domain[0 1 0 1]/Range[0 1 0 1 0 1]", "{ 2 copy mul 3 1 roll exch 2 div exch }"),  // 6
      StreamBody("/FunctionType 0/Domain[0 1]/Range[0 1 0 1 0 1]/Size[3]/BitsPerSample 8",
                 std::string("\xff\x00\x00\x00\xff\x00\x20\x40\x80", 9)),                          // 7
  };
  std::vector<Case> cases = {
      {"/DeviceGray", {0.3}},
      {"/DeviceGray", {1}},
      {"/DeviceRGB", {0.1, 0.5, 0.9}},
      {"[/Indexed /DeviceRGB 2 <FF0000 00FF80 2040C0>]", {2}},
      {"[/Indexed /DeviceRGB 2 <FF0000 00FF80 2040C0>]", {1}},
      {"[/Separation /Spot /DeviceRGB 4 0 R]", {0.5}},
      {"[/Separation /Spot /DeviceGray 5 0 R]", {0.25}},
      {"[/DeviceN [/A /B] /DeviceRGB 6 0 R]", {0.5, 0.8}},
      {"[/Separation /Spot /DeviceRGB 7 0 R]", {0}},
      {"[/Separation /Spot /DeviceRGB 7 0 R]", {0.5}},
      {"[/Separation /Spot /DeviceRGB 7 0 R]", {1}},
  };
  // With -singlefile pdftoppm writes exactly OUTBASE.ppm, without a page number, which is the name
  // compare reads.
  compare(cases, extra, "pdftoppm -r 72 -singlefile IN OUTBASE >/dev/null 2>&1", 2);
}

TEST(ColourPeers, CmykAndProfilesBesideMutool) {
  if (!have("mutool")) GTEST_SKIP() << "mutool not installed";
  // Each profile appears once without an alternate and once with one, so both ways of choosing the
  // conversion space are compared.
  std::vector<std::string> extra = {
      profile("sgray.icc", "/N 1"),                        // 4
      profile("sgray.icc", "/N 1/Alternate/DeviceGray"),   // 5
      profile("srgb.icc", "/N 3"),                         // 6
      profile("srgb.icc", "/N 3/Alternate/DeviceRGB"),     // 7
      profile("default_cmyk.icc", "/N 4"),                 // 8
      profile("default_cmyk.icc", "/N 4/Alternate/DeviceCMYK"),  // 9
      "<</FunctionType 2/Domain[0 1]/C0[0 0 0 0]/C1[0.1 0.7 0.3 0]/N 1>>",  // 10
  };
  // The Separation case works out to 0.8 * C1, the CMYK colour 0.08 0.56 0.24 0.
  std::vector<Case> cases = {
      {"/DeviceCMYK", {0.3, 0.6, 0.1, 0}},
      {"/DeviceCMYK", {0, 0, 0, 0.4}},
      {"[/ICCBased 4 0 R]", {0.3}},
      {"[/ICCBased 5 0 R]", {0.7}},
      {"[/ICCBased 6 0 R]", {0.2, 0.5, 0.8}},
      {"[/ICCBased 7 0 R]", {0.9, 0.1, 0.4}},
      {"[/ICCBased 8 0 R]", {0.2, 0.4, 0.6, 0}},
      {"[/ICCBased 9 0 R]", {0, 0, 0, 0.5}},
      {"[/Separation /Spot /DeviceCMYK 10 0 R]", {0.8}},
  };
  compare(cases, extra, "mutool draw -q -r 72 -F ppm -o OUT IN 1 >/dev/null 2>&1", 2);
}

// DeviceCMYK images beside ImageMagick's conversion of the same raw samples, at 8 and 16 bits.
TEST(ColourPeers, CmykImagesBesideImageMagick) {
  if (!have("convert")) GTEST_SKIP() << "ImageMagick not installed";
  fs::path dir = workDir();
  for (int depth : {8, 16}) {
    SCOPED_TRACE(depth);
    Image img;
    img.Width = 64;
    img.Height = 4;
    img.BitsPerComponent = depth;
    img.ColorComponents = 4;
    std::size_t n = static_cast<std::size_t>(img.Width * img.Height * 4 * depth / 8);
    img.Data.resize(n);
    // A fixed seed gives the same samples on each run, so a failure can be repeated. The bytes
    // come from bit 16 upwards because the low bits of such a generator repeat after short
    // periods.
    std::uint32_t x = 12345;
    for (auto& b : img.Data) {
      x = x * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(x >> 16);
    }
    std::ofstream(dir / "cmyk.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(img.Data.data()), static_cast<std::streamsize>(n));
    // MSB tells ImageMagick that 16-bit samples have their high byte first, the order in which the
    // engine reads the same buffer.
    std::string cmd = "convert -size 64x4 -depth " + std::to_string(depth) + " -endian MSB cmyk:" + (dir / "cmyk.raw").string() +
                      " -colorspace sRGB -depth 8 rgb:" + (dir / "rgb.raw").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string peer = ReadWholeFile(dir / "rgb.raw");
    auto ours = NewPdfColorspaceDeviceCMYK()->ImageToRGB(img);
    ASSERT_TRUE(ours) << ours.error().message();
    // The peer writes 64 * 4 * 3 = 768 bytes at depth 8, so equal sizes also show that the engine
    // reduces 16-bit input to 8 bits per component.
    ASSERT_EQ(peer.size(), ours->Data.size());
    for (std::size_t i = 0; i < peer.size(); ++i) {
      ASSERT_NEAR(ours->Data[i], static_cast<unsigned char>(peer[i]), 1) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace doriziveze::model
