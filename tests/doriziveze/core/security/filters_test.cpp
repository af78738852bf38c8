// The DCT, RunLength, ASCIIHex, ASCII85 and JPX stream filters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "doriziveze/core/byte_encoders.h"
#include "doriziveze/core/dct_encoder.h"
#include "doriziveze/core/flate_encoder.h"

namespace doriziveze::core {
namespace {

// A string literal passed here ends at its first zero byte. Inputs that contain one must be given
// as a std::string with an explicit length.
Bytes B(std::string_view s) { return common::ToBytes(s); }
std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// One row of a decode table. When wantErr is set, want is not looked at.
struct DecodeCase {
  const char* name;
  std::string in;
  const char* wantErr;  // null: success
  std::string want;
};

// Runs a table against any encoder through the base class. A failed ASSERT ends the table at that
// row, but the calling test carries on.
void RunDecodeTable(const StreamEncoder& enc, const std::vector<DecodeCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = enc.DecodeBytes(B(c.in));
    if (c.wantErr != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.wantErr);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(S(r.value()), c.want);
    }
  }
}

TEST(RunLengthEncoder, Decode) {
  // A length byte below 128 is followed by that many plus one literal bytes, so 2 takes three.
  // Above 128 the next byte is repeated 257 minus the length times: 0xFE is 254 and gives 3, 0x81
  // is 129 and gives 128. 0x80 ends the data, and running out before it is an EOF error. The
  // literals are split because a hex escape would otherwise swallow a following A or B as another
  // digit.
  RunDecodeTable(RunLengthEncoder(), {
      {"literal", "\x02" "ABC\x80", nullptr, "ABC"},
      {"run", "\xFE" "A\x80", nullptr, "AAA"},
      {"longest run", "\x81Z\x80", nullptr, std::string(128, 'Z')},
      {"no end marker", std::string("\x00" "A", 2), "EOF", ""},
      {"end marker first", "\x80" "AA", nullptr, ""},
      {"empty", "", "EOF", ""},
      {"literal cut short", "\x05" "AB", "EOF", ""},
      {"run byte missing", "\xFE", "EOF", ""},
  });
}

TEST(RunLengthEncoder, EncodeRoundTripsAndBoundsGroups) {
  RunLengthEncoder e;
  EXPECT_TRUE(e.EncodeBytes(Bytes{}).value().empty());
  // A lone byte is written as a literal group of one: length 0, the byte, then the end marker.
  EXPECT_EQ(S(e.EncodeBytes(B("A")).value()), std::string("\x00" "A\x80", 3));
  EXPECT_EQ(S(e.EncodeBytes(B("AAA")).value()), "\xFE" "A\x80");
  // The run ends the literal group before it, so A is stored alone and BBB becomes 0xFE and B.
  EXPECT_EQ(S(e.EncodeBytes(B("ABBB")).value()), std::string("\x00" "A\xFE" "B\x80", 5));
  // The longer inputs force a group to be split: 300 equal bytes, a run of 128 followed by another
  // byte, and long runs on both sides of a short literal.
  const std::string inputs[] = {"ABCABC", std::string(300, 'x'), std::string(127, 'y') + "yz",
                                "abbcccddddeeeeef", std::string(130, 'q') + "rs" + std::string(200, 't')};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.size());
    auto enc = e.EncodeBytes(B(in)).value();
    // Walk the groups: none is longer than 127 bytes.
    for (std::size_t i = 0; i < enc.size() && enc[i] != 128;) {
      // A literal group takes len + 2 bytes with its length byte, a run takes two. The bound of
      // 127 is this encoder's own; the decoder also accepts runs of 128.
      const std::uint8_t len = enc[i];
      if (len < 128) {
        EXPECT_LE(len + 1, 127);
        i += len + 2u;
      } else {
        EXPECT_LE(257 - len, 127);
        i += 2;
      }
    }
    EXPECT_EQ(S(e.DecodeBytes(enc).value()), in);
  }
}

TEST(RunLengthEncoder, OutputObeysTheStreamLimit) {
  Limits tight;
  tight.maxStreamDecodedBytes = 100;
  RunLengthEncoder e;
  e.SetLimits(tight);
  // Three input bytes expand to 128, which is over the limit of 100, so a check of the input size
  // alone would not catch it.
  auto r = e.DecodeBytes(B("\x81Z\x80"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded));
}

TEST(ASCIIHexEncoder, DecodeAndEncode) {
  // White space may fall between the two digits of a byte. A missing second digit counts as 0, so
  // the last 4 of "414" becomes 0x40, which is @. Without the closing > the result is EOF even
  // when the digits pair up.
  RunDecodeTable(ASCIIHexEncoder(), {
      {"spaces skipped", "41 4 2>", nullptr, "AB"},
      {"odd digit is the high half", "414>", nullptr, "A@"},
      {"lower case", "6a6B>", nullptr, "jk"},
      {"rest ignored", "41>zz", nullptr, "A"},
      {"bad character", "41G>", "invalid ascii hex character (G)", ""},
      {"no end", "4142", "EOF", ""},
  });
  // The encoder writes capital digits and a space after each byte, also after the last one.
  EXPECT_EQ(S(ASCIIHexEncoder().EncodeBytes(B("\x0A\xFF")).value()), "0A FF >");
}

TEST(ASCII85Encoder, Decode) {
  // A digit is worth its character code minus 33, and five digits make a 32-bit number. "s8W-!" is
  // exactly 4294967295, and raising the last digit by one wraps to 0. Before the end marker a
  // short group gives one byte fewer than its digits, so two give one byte and one gives none. The
  // white space row takes its expected value from the decoder itself, so it shows only that the
  // space changes nothing.
  RunDecodeTable(ASCII85Encoder(), {
      {"z", "z~>", nullptr, std::string(4, '\0')},
      {"two digits", "!!~>", nullptr, std::string(1, '\0')},
      {"one digit gives nothing", "!~>", nullptr, ""},
      {"white space skipped", "ab c~>", nullptr, S(ASCII85Encoder().DecodeBytes(B("abc~>")).value())},
      {"z inside a group", "!z", "invalid code encountered", ""},
      {"lone tilde", "!!~x", "invalid code encountered", ""},
      {"no end marker", "!!!!", nullptr, std::string(4, '\0')},
      {"trailing white space opens a group", "!!!!!\n", nullptr, std::string(8, '\0')},
      {"max", "s8W-!~>", nullptr, "\xFF\xFF\xFF\xFF"},
      {"wraps", "s8W-\"~>", nullptr, std::string(4, '\0')},
      {"rest ignored", "z~>garbage{", nullptr, std::string(4, '\0')},
  });
}

TEST(ASCII85Encoder, EncodeAndLimit) {
  ASCII85Encoder e;
  EXPECT_EQ(S(e.EncodeBytes(B(std::string(4, '\0'))).value()), "z~>");
  // The z shorthand stands for four zero bytes, so a single one is written as two ordinary digits.
  EXPECT_EQ(S(e.EncodeBytes(B(std::string(1, '\0'))).value()), "!!~>");
  EXPECT_EQ(S(e.EncodeBytes(B(std::string("\0\0\0\1", 4))).value()), "!!!!\"~>");
  const std::string text = "Velmorandi scans for personal data.";
  // The text is 35 bytes long, eight whole groups and a tail of three, so the short last group
  // makes the round trip too.
  EXPECT_EQ(S(e.DecodeBytes(e.EncodeBytes(B(text)).value()).value()), text);

  Limits tight;
  // Each z expands to four bytes: the first fits within 7, the second would make 8.
  tight.maxStreamDecodedBytes = 7;
  e.SetLimits(tight);
  auto r = e.DecodeBytes(B("zz~>"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded));
}

TEST(JPXEncoder, RefusesEveryOperation) {
  JPXEncoder e;
  auto r = e.DecodeBytes(B("data"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), ErrNoJPXDecode));
  EXPECT_EQ(r.error().message(), "JPXDecode encoding is not yet implemented");
  EXPECT_FALSE(e.EncodeBytes(B("data")));
  // No Filter entry is set for JPX, unlike the run length encoder below, which names its filter.
  EXPECT_EQ(e.MakeStreamDict()->Size(), 0u);
  EXPECT_EQ(RunLengthEncoder().MakeStreamDict()->WriteString(), "<</Filter /RunLengthDecode>>");
}

// JPEG fixtures made by ImageMagick in the build folder.
class DCTEncoderTest : public ::testing::Test {
 protected:
  // Returns an empty result when the tool fails, so callers check for that first. An existing file
  // is reused by name without regard to args, so tests sharing a name must also pass the same
  // arguments.
  static Bytes Jpeg(const std::string& name, const std::string& args) {
    namespace fs = std::filesystem;
    // One folder per process: ctest runs the cases of this suite as parallel processes, and a
    // reader must never see another process's half-written fixture.
    const fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("dct-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path out = dir / (name + ".jpg");
    if (!fs::exists(out)) {
      const std::string cmd = "/usr/bin/convert " + args + " " + out.string() + " 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is missing";
  }
  // Only whether filterArray is null matters; its text is not used. A non-null value leaves Filter
  // unset, and the caller then adds its own entry.
  static std::shared_ptr<PdfObjectStream> StreamOf(Bytes data, const char* filterArray = nullptr) {
    auto s = std::make_shared<PdfObjectStream>();
    s->Dict = MakeDict();
    if (filterArray == nullptr) s->Dict->Set("Filter", MakeName("DCTDecode"));
    s->Stream = std::move(data);
    return s;
  }
};

TEST_F(DCTEncoderTest, DecodesGrayRgbAndCmyk) {
  struct Case {
    const char* name;
    const char* args;
    int comps, w, h;
    int firstPixel[4];
  };
  // Only the first comps values of firstPixel are read, so the gray row can give just one.
  static const Case kCases[] = {
      {"gray", "-size 4x2 xc:black -colorspace Gray -type Grayscale", 1, 4, 2, {0}},
      {"rgb", "-size 3x2 xc:red -quality 100", 3, 3, 2, {254, 0, 0}},
      // Cyan ink only: the stored (Adobe inverted) values are 255 minus the ink.
      {"cmyk", "-size 2x2 xc:cyan -colorspace CMYK -quality 100", 4, 2, 2, {0, 255, 255, 255}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes jpg = Jpeg(c.name, c.args);
    ASSERT_FALSE(jpg.empty());
    // The dictionary holds nothing but the filter name, so the component count and size checked
    // below have to come from the JPEG data.
    auto enc = newDCTEncoderFromStream(StreamOf(jpg).get(), nullptr);
    ASSERT_TRUE(enc) << enc.error().message();
    EXPECT_EQ(enc.value()->ColorComponents, c.comps);
    EXPECT_EQ(enc.value()->Width, c.w);
    EXPECT_EQ(enc.value()->Height, c.h);
    auto out = enc.value()->DecodeStream(*StreamOf(jpg));
    ASSERT_TRUE(out) << out.error().message();
    ASSERT_EQ(out->size(), static_cast<std::size_t>(c.comps * c.w * c.h));
    // JPEG is lossy, so each component may be off by up to 3.
    for (int k = 0; k < c.comps; ++k) EXPECT_NEAR((*out)[static_cast<std::size_t>(k)], c.firstPixel[k], 3) << k;
  }
}

TEST_F(DCTEncoderTest, WrongComponentCountAndDamage) {
  Bytes gray = Jpeg("gray", "-size 4x2 xc:black -colorspace Gray -type Grayscale");
  ASSERT_FALSE(gray.empty());
  auto enc = NewDCTEncoder();
  auto params = MakeDict();
  // The decoder is told to expect three components while the image has one, which leads to the
  // color type error below.
  params->Set("ColorComponents", MakeInteger(3));
  params->Set("Width", MakeFloat(9.7));
  params->Set("Quality", MakeName("high"));
  enc->UpdateParams(params);
  // A fractional number is cut, not rounded, so 9.7 becomes 9. A name is no number, and Quality
  // ends up at 75.
  EXPECT_EQ(enc->Width, 9);
  EXPECT_EQ(enc->Quality, 75);
  auto r = enc->DecodeBytes(gray);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "color type error");

  EXPECT_FALSE(NewDCTEncoder()->DecodeBytes(B("not a jpeg")));
  for (std::size_t n : {std::size_t{0}, std::size_t{2}, gray.size() / 2}) {
    SCOPED_TRACE(n);
    Bytes cut(gray.begin(), gray.begin() + static_cast<std::ptrdiff_t>(n));
    auto e2 = NewDCTEncoder();
    // The component count matches the image, so a mismatch cannot be what stops the decoder before
    // it reaches the damage.
    e2->ColorComponents = 1;
    (void)e2->DecodeBytes(cut);  // an error or padded data, never a crash
  }
}

TEST_F(DCTEncoderTest, RefusesImagesAboveTheLimitBeforeDecoding) {
  Bytes big = Jpeg("big", "-size 400x300 xc:white -colorspace Gray -type Grayscale");
  ASSERT_FALSE(big.empty());
  Limits tight;
  // The image needs 400 * 300 * 1 = 120000 bytes once decoded, more than the 100000 allowed here.
  tight.maxStreamDecodedBytes = 100000;
  auto enc = NewDCTEncoder();
  enc->ColorComponents = 1;
  enc->SetLimits(tight);
  auto r = enc->DecodeBytes(big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded));
}

TEST_F(DCTEncoderTest, HeaderBehindFlateAndEncodeRoundTrip) {
  Bytes rgb = Jpeg("rgb", "-size 3x2 xc:red -quality 100");
  ASSERT_FALSE(rgb.empty());
  auto flate = NewFlateEncoder();
  auto deflated = flate->EncodeBytes(rgb);
  ASSERT_TRUE(deflated);
  auto s = StreamOf(deflated.value(), "chain");
  // Filters are undone in array order: Flate first, which gives back the JPEG, then DCT.
  auto filters = MakeArray({MakeName("FlateDecode"), MakeName("DCTDecode")});
  s->Dict->Set("Filter", filters);
  auto chain = newMultiEncoderFromStream(*s);
  ASSERT_TRUE(chain) << chain.error().message();
  auto out = chain.value()->DecodeStream(*s);
  ASSERT_TRUE(out) << out.error().message();
  // 3 * 2 pixels with 3 components each.
  EXPECT_EQ(out->size(), 18u);

  auto enc = NewDCTEncoder();
  enc->ColorComponents = 1;
  // Set to 4 on purpose: encoding takes one byte per component and resets the field to 8.
  enc->BitsPerComponent = 4;
  enc->Width = 2;
  enc->Height = 2;
  auto jpg = enc->EncodeBytes(Bytes{0, 255, 255, 0});
  ASSERT_TRUE(jpg) << jpg.error().message();
  EXPECT_EQ(enc->BitsPerComponent, 8);
  auto back = newDCTEncoderFromStream(StreamOf(jpg.value()).get(), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.value()->ColorComponents, 1);
  auto pix = back.value()->DecodeBytes(jpg.value());
  ASSERT_TRUE(pix);
  EXPECT_EQ(pix->size(), 4u);
  // The loose bounds allow for JPEG loss in so small an image with sharp edges: black must stay
  // dark and white bright.
  EXPECT_LT((*pix)[0], 60);
  EXPECT_GT((*pix)[1], 200);
  enc->ColorComponents = 2;
  // Two components are refused as such, although the input also has only 2 of the 8 bytes that a 2
  // by 2 image would need.
  EXPECT_EQ(enc->EncodeBytes(Bytes{1, 2}).error().message(), "unsupported");
}

}  // namespace
}  // namespace doriziveze::core
