// The CCITTFaxDecode filter: parameters from the stream, packing of the codec's rows, and
// encoding.
#include "doriziveze/core/ccittfax_encoder.h"

#include <gtest/gtest.h>

#include "doriziveze/internal/ccittfax/encoder.h"

namespace doriziveze::core {
namespace {

using common::Bytes;

std::unique_ptr<PdfObjectStream> streamWith(PdfObjectPtr parms) {
  auto s = std::make_unique<PdfObjectStream>();
  s->Dict = MakeDict();
  s->Dict->Set("Filter", MakeName("CCITTFaxDecode"));
  if (parms) s->Dict->Set("DecodeParms", std::move(parms));
  return s;
}

TEST(CCITTFaxFilter, ParametersAndTheirDefaults) {
  // No parameters, null ones and [null] give the defaults.
  for (PdfObjectPtr parms : {PdfObjectPtr(), PdfObjectPtr(MakeNull()), PdfObjectPtr(MakeArray({MakeNull()}))}) {
    auto s = streamWith(parms);
    auto e = newCCITTFaxEncoderFromStream(s.get(), nullptr);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ((*e)->K, 0);
    EXPECT_EQ((*e)->Columns, 1728);
    EXPECT_TRUE((*e)->EndOfBlock);
    EXPECT_FALSE((*e)->BlackIs1);
  }
  for (PdfObjectPtr bad : {PdfObjectPtr(MakeName("X")), PdfObjectPtr(MakeInteger(3)),
                           PdfObjectPtr(MakeArray({MakeDict(), MakeDict()})), PdfObjectPtr(MakeArray({MakeInteger(1)}))}) {
    auto s = streamWith(bad);
    auto e = newCCITTFaxEncoderFromStream(s.get(), nullptr);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "invalid DecodeParms");
  }
  auto d = MakeDict();
  d->Set("K", MakeFloat(-1.7));
  d->Set("Columns", MakeInteger(301));
  d->Set("Rows", MakeInteger(9));
  d->Set("EndOfBlock", MakeBool(false));
  d->Set("EncodedByteAlign", MakeInteger(1));
  d->Set("EndOfLine", MakeBool(true));
  d->Set("DamagedRowsBeforeError", MakeInteger(4));
  auto s = streamWith(MakeArray({d}));
  auto e = newCCITTFaxEncoderFromStream(s.get(), nullptr);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)->K, -1);
  EXPECT_EQ((*e)->Columns, 301);
  EXPECT_EQ((*e)->Rows, 9);
  EXPECT_FALSE((*e)->EndOfBlock);
  EXPECT_TRUE((*e)->EncodedByteAlign);
  EXPECT_TRUE((*e)->EndOfLine);
  EXPECT_EQ((*e)->DamagedRowsBeforeError, 4);
  EXPECT_EQ((*e)->MakeDecodeParams()->WriteString(),
            "<</K -1/Columns 301/EncodedByteAlign true/Rows 9/EndOfBlock false/DamagedRowsBeforeError 4>>");

  // BlackIs1 from /Decode only with two integers or more, [1 0] first.
  struct DecodeCase {
    std::shared_ptr<PdfObjectArray> decode;
    bool blackIs1;
  };
  const DecodeCase cases[] = {{MakeArray({MakeInteger(1), MakeInteger(0)}), true},
                              {MakeArray({MakeInteger(0), MakeInteger(1)}), false},
                              {MakeArray({MakeInteger(1)}), false},
                              {MakeArray({MakeFloat(1), MakeInteger(0)}), false}};
  for (const auto& c : cases) {
    auto p = MakeDict();
    p->Set("Decode", c.decode);
    auto st = streamWith(p);
    auto en = newCCITTFaxEncoderFromStream(st.get(), nullptr);
    ASSERT_TRUE(en);
    EXPECT_EQ((*en)->BlackIs1, c.blackIs1) << c.decode->WriteString();
  }

  // UpdateParams takes Width and Height where Columns and Rows are missing.
  auto enc = NewCCITTFaxEncoder();
  auto img = MakeDict();
  img->Set("Width", MakeInteger(640));
  img->Set("Height", MakeInteger(480));
  enc->UpdateParams(img);
  EXPECT_EQ(enc->Columns, 640);
  EXPECT_EQ(enc->Rows, 480);
  EXPECT_TRUE(enc->EndOfBlock);
  EXPECT_EQ(enc->MakeStreamDict()->WriteString(), "<</Filter /CCITTFaxDecode/DecodeParms <</K 0/Columns 640>>>>");
}

TEST(CCITTFaxFilter, PacksExactlyColumnsPixelsPerRow) {
  // Rows of 10 pixels packed without alignment; a damaged row whose last run ends two pixels
  // past Columns is cut,
  // a short one padded with white, and the rows after them stay in place.
  internal::ccittfax::Encoder codec;
  codec.Columns = 10;
  codec.EndOfBlock = false;
  auto row = [](const std::string& s) {
    std::vector<std::uint8_t> r;
    for (char c : s) r.push_back(c == 'b' ? 0 : 1);
    return r;
  };
  const Bytes data = codec.Encode({row("bwwwwwwwwb"), row("bwwwwwwwwwww"), row("bbbb"), row("wwwwwwwwwb")});
  auto enc = NewCCITTFaxEncoder();
  enc->Columns = 10;
  auto out = enc->DecodeBytes(data);
  ASSERT_TRUE(out) << out.error().message();
  // 0111111110 0111111111 0000111111 1111111110.
  EXPECT_EQ(*out, (Bytes{0x7F, 0x9F, 0xF0, 0xFF, 0xFE}));
  enc->BlackIs1 = true;
  auto inv = enc->DecodeBytes(data);
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, (Bytes{0x80, 0x60, 0x0F, 0x00, 0x01}));

  // Columns below 1, above the pixel limit or outside int are refused before decoding.
  for (std::int64_t columns : {0ll, -5ll, 1ll << 31, 1ll << 40}) {
    enc->Columns = columns;
    EXPECT_FALSE(enc->DecodeBytes(data)) << columns;
    EXPECT_FALSE(enc->EncodeBytes(Bytes{255})) << columns;
  }
}

TEST(CCITTFaxFilter, DamagedDataKeepsItsRowsUpToRows) {
  // Group 4, 16 columns: 6 black-and-white rows, then bits that are no mode code. The 6 rows
  // are kept and, with /Rows 10, 4 white rows follow (white as BlackIs1 says); without /Rows
  // nothing is added; damage in the first row still fails.
  internal::ccittfax::Encoder codec;
  codec.K = -1;
  codec.Columns = 16;
  const std::vector<std::uint8_t> stripes(16, 0);  // all black (BlackIs1 false: 0 is black)
  const Bytes data = codec.Encode(std::vector<std::vector<std::uint8_t>>(6, stripes));
  Bytes damaged = data;
  damaged.push_back(0x03);
  damaged.push_back(0xFF);
  for (bool blackIs1 : {false, true}) {
    auto enc = NewCCITTFaxEncoder();
    enc->K = -1;
    enc->Columns = 16;
    enc->BlackIs1 = blackIs1;
    const std::uint8_t black = blackIs1 ? 0xFF : 0x00;
    const std::uint8_t white = blackIs1 ? 0x00 : 0xFF;
    auto kept = enc->DecodeBytes(damaged);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(*kept, Bytes(12, black));
    enc->Rows = 10;
    auto padded = enc->DecodeBytes(damaged);
    ASSERT_TRUE(padded) << padded.error().message();
    Bytes want(12, black);
    want.resize(20, white);
    EXPECT_EQ(*padded, want);
    // Valid data shorter than /Rows is not padded.
    auto valid = enc->DecodeBytes(data);
    ASSERT_TRUE(valid);
    EXPECT_EQ(*valid, Bytes(12, black));
    auto first = enc->DecodeBytes(Bytes{0x03, 0xFF});
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "invalid 2D code");
  }
}

TEST(CCITTFaxFilter, EncodeBytesRoundTrips) {
  for (int k : {0, 3, -1}) {
    auto enc = NewCCITTFaxEncoder();
    enc->K = k;
    enc->Columns = 13;
    // 255 is white (BlackIs1 false); a last partial row is padded with white.
    Bytes pixels;
    for (int i = 0; i < 13 * 7 + 5; ++i) pixels.push_back(i % 3 == 0 || i % 7 == 1 ? 0 : 255);
    auto coded = enc->EncodeBytes(pixels);
    ASSERT_TRUE(coded);
    auto back = enc->DecodeBytes(*coded);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->size(), (13u * 8 + 7) / 8);
    for (std::size_t i = 0; i < 13 * 8; ++i) {
      const bool white = (((*back)[i / 8] >> (7 - i % 8)) & 1) != 0;
      EXPECT_EQ(white, i >= pixels.size() || pixels[i] == 255) << "k " << k << " pixel " << i;
    }
  }
}

}  // namespace
}  // namespace doriziveze::core
