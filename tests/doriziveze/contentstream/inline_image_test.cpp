/*
 * Follows inline images from content stream text to image data. The parser turns a BI image into
 * one operation whose last parameter is the image object, and parseImage hands that object to the
 * later tests. The object holds its data still encoded; GetEncoder, GetColorSpace and ToImage read
 * the dictionary only when called, so many dictionary errors appear there and not while parsing.
 */
#include "doriziveze/contentstream/inline_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "doriziveze/contentstream/parser.h"
#include "doriziveze/core/flate_encoder.h"
#include "fake_resources.h"
#include "ops_dump.h"

namespace doriziveze::contentstream {
namespace {

TEST(InlineImage, FindsTheEndOfTheData) {
  // The length is tried first and the search for EI second. With /L 2 the data of "E  EI Q" is "E"
  // and a space, and EI follows after one more space. With /L 1 the byte after "a" is "b", not EI,
  // so the search takes over and finds "ab". In the search, EI must stand apart from the data and
  // be followed by a valid operator or the end. The raw case has 7 x 1 samples of 8 bits, so
  // exactly "EI Q Q)" is data.
  static const ParseCase cases[] = {
      {"one space before EI", "q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI\nQ", "q;img(\x01\x02) BI;Q;"},
      {"two spaces stay in the data", "BI /W 2 /H 1 /BPC 8 /CS /G /F /AHx ID ab  EI\nQ", "img(ab  ) BI;Q;"},
      {"EI glued to data is data", "BI /F /AHx ID xEIy EI Q", "img(xEIy) BI;Q;"},
      {"EI before a non-operator is data", "BI /F /AHx ID a EI zz9 b EI Q", "img(a EI zz9 b) BI;Q;"},
      {"EI before a valid operator ends", "BI /F /AHx ID a EI Q Q", "img(a) BI;Q;Q;"},
      {"EI at the very end", "BI /F /AHx ID a EI", "img(a) BI;"},
      {"no data", "BI /W 1 EI q", "img() BI;q;"},
      {"stray word ignored", "BI /W 1 /H 1 xyz ID a EI Q", "img(a) BI;Q;"},
      // The length the dictionary gives is the data, whatever bytes it holds.
      {"raw data holding EI and operators",
       "q BI /W 7 /H 1 /BPC 8 /CS /G ID EI Q Q)\nEI Q", "q;img(EI Q Q)) BI;Q;"},
      {"mask length", "BI /W 9 /H 2 /IM true ID \x01 EI \x02 EI Q", "img(\x01 EI \x02) BI;Q;"},
      {"L gives the length", "BI /L 2 /F /AHx ID E  EI Q", "img(E ) BI;Q;"},
      // A length that EI does not follow falls back to the search.
      {"wrong L falls back", "BI /L 1 /F /AHx ID ab EI Q", "img(ab) BI;Q;"},
      {"cut off inside the image keeps what came before", "q 1 w BI /W 1 /H 1 ID abc", "q;i1 w;"},
      {"cut off in the dictionary", "q BI /W", "q;"},
  };
  for (const auto& c : cases) ExpectParses(c);
}

// A dictionary that is cut off is tolerated above, but a wrong one is not: an unknown key, a
// number in place of a name and an operator in place of a value each stop the parse with an error.
TEST(InlineImage, DictionaryErrors) {
  static const struct {
    std::string content;
    const char* err;
  } cases[] = {
      {"BI /Foo 1 ID a EI", "unknown inline image parameter Foo"},
      {"BI 1 2 ID a EI", "invalid inline image property (expecting name) - *core.PdfObjectInteger"},
      {"BI /W Q", "not expecting an operand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ContentStreamParser p(c.content);
    auto r = p.Parse();
    ASSERT_FALSE(r.err.ok());
    EXPECT_EQ(r.err.error().message(), c.err);
  }
}

TEST(InlineImage, EntriesAndTexts) {
  ContentStreamParser p("BI /W 2 /H 1 /BPC 8 /CS /RGB /Type /XObject /I true ID \x01\x02\x03\x04\x05\x06 EI");
  auto r = p.Parse();
  ASSERT_TRUE(r.err.ok());
  ASSERT_EQ(r.ops.size(), 1u);
  auto img = std::static_pointer_cast<ContentStreamInlineImage>(r.ops[0].Params.back().ToObject());
  // Entries come out in alphabetical order under their short names, whatever the input order. Type
  // is accepted but not kept. The length is 2 x 1 pixels of 3 bytes.
  EXPECT_EQ(img->String(), "InlineImage(len=6)\n- BPC 8\n- CS /RGB\n- H 1\n- I true\n- W 2\n");
  EXPECT_EQ(img->WriteString(), "/BPC 8\n/CS /RGB\n/H 1\n/I true\n/W 2\nID \x01\x02\x03\x04\x05\x06\nEI\n");
  // Without an IM entry the answer is false, not an error.
  auto mask = img->IsMask();
  ASSERT_TRUE(mask.ok());
  EXPECT_FALSE(*mask);
}

// The single space added before EI is the separator and does not become data. Checks here are
// EXPECT because ASSERT needs a void function; callers therefore test the returned pointer, which
// is null when no operation was parsed.
std::shared_ptr<ContentStreamInlineImage> parseImage(const std::string& dict, const std::string& data) {
  ContentStreamParser p("BI " + dict + " ID " + data + " EI");
  auto r = p.Parse();
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.ops.size(), 1u);
  if (r.ops.empty()) return nullptr;
  return std::static_pointer_cast<ContentStreamInlineImage>(r.ops[0].Params.back().ToObject());
}

std::string deflate(const std::string& s) {
  // compressBound gives the worst-case size; compress then sets n to the size used, and the string
  // is cut to it.
  uLongf n = compressBound(static_cast<uLong>(s.size()));
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()),
           static_cast<uLong>(s.size()));
  out.resize(n);
  return out;
}

// Writes two digits per byte, high half first, and the ">" that ends hex data: "abc" gives
// "616263>". Hex also keeps compressed bytes from looking like an EI in the content stream.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string r;
  // Taken as unsigned so that bytes above 127 index the digit table correctly.
  for (unsigned char c : s) {
    r.push_back(d[c >> 4]);
    r.push_back(d[c & 15]);
  }
  return r + ">";
}

TEST(InlineImage, DecodersFromShortAndFullNames) {
  static const struct {
    const char* name;
    std::string dict;
    std::string data;
    std::string want;
  } cases[] = {
      {"no filter", "/W 1", "abc", "abc"},
      {"empty array", "/F []", "abc", "abc"},
      {"hex", "/F /AHx", "616263>", "abc"},
      {"one-element array", "/F [/AHx]", "616263>", "abc"},
      {"hex then flate", "/F [/AHx /Fl]", hex(deflate("hello")), "hello"},
      {"long names in a chain", "/F [/ASCIIHexDecode /FlateDecode]", hex(deflate("hello")), "hello"},
      {"run length in a chain", "/F [/AHx /RL]", "0261626380>", "abc"},
  };
  // Filters apply in array order. In the run length case, hex gives 02 61 62 63 80: 02 copies the
  // next three bytes, and 80 ends the data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = parseImage(c.dict, c.data);
    ASSERT_TRUE(img);
    auto enc = img->GetEncoder();
    ASSERT_TRUE(enc.ok()) << enc.error().message();
    // The encoder decodes stream objects, so the image's raw bytes are put into one with the
    // dictionary that the encoder itself describes.
    core::PdfObjectStream s;
    s.Dict = (*enc)->MakeStreamDict();
    s.Stream = img->stream;
    auto out = (*enc)->DecodeStream(s);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(std::string(out->begin(), out->end()), c.want);
  }
}

// Parameters pair with filters by position. The null holds the place of the hex filter, so
// Predictor and Columns reach the second encoder; the data is not decoded here.
TEST(InlineImage, ChainMembersTakeTheirOwnParameters) {
  auto img = parseImage("/F [/AHx /Fl] /DP [null << /Predictor 12 /Columns 2 >>]", "00>");
  ASSERT_TRUE(img);
  auto enc = img->GetEncoder();
  ASSERT_TRUE(enc.ok()) << enc.error().message();
  auto multi = std::dynamic_pointer_cast<core::MultiEncoder>(*enc);
  ASSERT_TRUE(multi);
  ASSERT_EQ(multi->encoders.size(), 2u);
  auto fl = std::dynamic_pointer_cast<core::FlateEncoder>(multi->encoders[1]);
  ASSERT_TRUE(fl);
  EXPECT_EQ(fl->Predictor, 12);
  EXPECT_EQ(fl->Columns, 2);
}

// These images all parse; the failure comes from GetEncoder. A one-element array and a longer
// chain report a bad member with different texts, and a parameter array shorter than its chain is
// refused.
TEST(InlineImage, DecoderErrors) {
  static const struct {
    std::string dict;
    const char* err;
  } cases[] = {
      {"/F /JBIG2Decode", "unsupported inline encoding method"},
      {"/F 5", "filter not a Name or Array object"},
      {"/F [5]", "filter array member not a Name object"},
      {"/F [/AHx 5]", "multi filter array element not a name"},
      {"/F [/AHx /Fl] /DP [<<>>]", "missing elements in decode params array"},
      {"/F /Fl /DP 5", "invalid DecodeParms"},
      {"/F /LZW /DP << /EarlyChange 2 >>", "invalid EarlyChange value (not 0 or 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    auto img = parseImage(c.dict, "00>");
    ASSERT_TRUE(img);
    auto enc = img->GetEncoder();
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().message(), c.err);
  }
  // The integer 1 is not accepted as a boolean.
  auto bad = parseImage("/IM 1", "x");
  ASSERT_TRUE(bad);
  auto m = bad->IsMask();
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().message(), "invalid object type");
}

}  // namespace
}  // namespace doriziveze::contentstream

namespace doriziveze::contentstream {
namespace {

// A missing CS means gray. Device names work in short and full form, and CS0 comes from the
// resources. An indexed space needs its array form: a highest index of 1 over RGB takes 2 x 3 = 6
// table bytes.
TEST(InlineImage, ColourSpaces) {
  FakeResources res;
  res.colorspaces["CS0"] = model::NewPdfColorspaceDeviceCMYK();
  static const struct {
    const char* cs;
    const char* want;  // family, or the error
  } cases[] = {
      {"", "DeviceGray"},
      {"/CS /RGB", "DeviceRGB"},
      {"/CS /DeviceCMYK", "DeviceCMYK"},
      {"/CS /CS0", "DeviceCMYK"},
      {"/CS /CS1", "unknown colorspace"},
      {"/CS /I", "unsupported Index colorspace"},
      {"/CS [/I /RGB 1 <000000ffffff>]", "Indexed"},
      {"/CS [/I /Lab 1 <000000ffffff>]", "range check error"},
      {"/CS [/I /RGB 1]", "range check error"},
      {"/CS 5", "type check error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cs);
    auto img = parseImage(c.cs, "x");
    ASSERT_TRUE(img);
    auto cs = img->GetColorSpace(&res);
    // A family name and an error message share one expected column, so a row cannot pass by merely
    // failing.
    EXPECT_EQ(cs ? (*cs)->String() : cs.error().message(), c.want);
  }
}

TEST(InlineImage, ToImage) {
  auto img = parseImage("/W 2 /H 1 /BPC 8 /CS /RGB /F /AHx", "010203040506>");
  ASSERT_TRUE(img);
  // Null resources are enough, as RGB is a device space. The hex data is decoded on the way: 2 x 1
  // x 3 = 6 bytes.
  auto im = img->ToImage(nullptr);
  ASSERT_TRUE(im.ok()) << im.error().message();
  EXPECT_EQ(im->Width, 2);
  EXPECT_EQ(im->ColorComponents, 3);
  EXPECT_EQ(im->Data.size(), 6u);
  // A mask is one bit and one component deep, even though the dictionary says 8.
  auto mask = parseImage("/W 8 /H 1 /BPC 8 /IM true", "x");
  auto m = mask->ToImage(nullptr);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->BitsPerComponent, 1);
  EXPECT_EQ(m->ColorComponents, 1);
  // Width and height are both required, and a height of 1.5 is refused, not rounded.
  static const struct {
    const char* dict;
    const char* err;
  } bad[] = {
      {"/W 1", "height attribute missing"},
      {"/W 1 /H 1.5", "invalid height"},
      {"/H 1", "width attribute missing"},
      {"/W 1 /H 1 /BPC /X", "BPC Type error"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.dict);
    auto i = parseImage(c.dict, "x");
    auto r = i->ToImage(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.err);
  }
}

}  // namespace
}  // namespace doriziveze::contentstream
