// The filter selection and chain, Flate and LZW with their predictors.
#include "doriziveze/core/stream_encoder.h"

#include <gtest/gtest.h>

#include <random>

#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/core/lzw_encoder.h"
#include "doriziveze/core/predictor.h"
#include "pdf_builder.h"

namespace doriziveze::core {
namespace {

using common::Bytes;

// Lets the tables list bytes as plain ints; a value outside 0 to 255 would keep its low 8 bits.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}

// Uses the default encoder without a predictor, so the input is compressed as it stands. That lets
// the tables write the filter byte of each PNG row by hand.
Bytes deflate(const Bytes& raw) { return *NewFlateEncoder()->EncodeBytes(raw); }

// Streams whose dictionaries are written in PDF syntax; the lexer that read them lives as
// long as the fixture.
class Streams : public ::testing::Test {
 protected:
  std::shared_ptr<PdfObjectStream> make(const std::string& dict, Bytes data) {
    lexers_.push_back(testing::Lexer(dict));
    auto d = lexers_.back()->ParseDict();
    // A dictionary that does not parse marks the test as failed, and an empty one takes its place
    // so that the stream still has a dictionary.
    EXPECT_TRUE(d) << dict;
    auto s = std::make_shared<PdfObjectStream>();
    s->Dict = d ? *d : MakeDict();
    s->Stream = std::move(data);
    return s;
  }
  std::vector<std::unique_ptr<PdfParser>> lexers_;
};

// How /Filter and /DecodeParms lead to an encoder or to an error. The short name A85 works as a
// single filter but is refused inside a chain, and a chain takes fewer filters than a lone name
// does.
TEST_F(Streams, Selection) {
  const Bytes hello = common::ToBytes("hello");
  struct Case {
    const char* name;
    std::string dict;
    Bytes data;
    const char* want;  // decoded text or the error
  };
  const Case kCases[] = {
      {"no filter", "<<>>", hello, "hello"},
      {"null filter", "<</Filter null>>", hello, "hello"},
      {"empty array", "<</Filter []>>", hello, "hello"},
      {"flate", "<</Filter /FlateDecode>>", deflate(hello), "hello"},
      {"flate in array", "<</Filter [/FlateDecode]>>", deflate(hello), "hello"},
      {"A85", "<</Filter /A85>>", common::ToBytes("BOu!rDZ~>"), "hello"},
      {"AHx refused", "<</Filter /AHx>>", hello, "unsupported encoding method (AHx)"},
      {"crypt refused", "<</Filter /Crypt>>", hello, "unsupported encoding method (Crypt)"},
      {"integer filter", "<</Filter 5>>", hello, "filter not a Name or Array object"},
      {"reference member", "<</Filter [1 0 R]>>", hello, "filter array member not a Name object"},
      {"chain", "<</Filter [/ASCII85Decode /FlateDecode]>>", common::ToBytes("GhQ#?rr`/%$31a:#r8;~>"), ""},
      {"A85 in chain", "<</Filter [/A85 /FlateDecode]>>", hello, "invalid filter in multi filter array"},
      {"runlength in chain", "<</Filter [/ASCII85Decode /RunLengthDecode]>>", hello,
       "invalid filter in multi filter array"},
      {"short parms array", "<</Filter [/FlateDecode /FlateDecode] /DecodeParms [<<>>]>>", hello,
       "missing elements in decode params array"},
      {"empty parms array", "<</Filter [/ASCII85Decode /FlateDecode] /DecodeParms []>>", hello, "range check error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeStream(*make(c.dict, c.data));
    if (*c.want == '\0') continue;  // checked below
    // Text and message share the want column, so a row with the wrong outcome still fails: an
    // unexpected error is compared with the text, and unexpected data with the message.
    if (r) {
      EXPECT_EQ(common::ToString(*r), c.want);
    } else {
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // ASCII85 of the zlib form of "hello", built here rather than trusted from a table.
  auto a85 = NewEncoderFromStream(*make("<</Filter /ASCII85Decode>>", {}));
  // The stream is empty because its dictionary is used only to obtain an ASCII85 encoder.
  ASSERT_TRUE(a85);
  auto text = (*a85)->EncodeBytes(deflate(hello));
  ASSERT_TRUE(text);
  // Decoding runs through the array from left to right, so the data was deflated first and put
  // into ASCII85 last.
  auto chain = make("<</Filter [/ASCII85Decode /FlateDecode]>>", *text);
  auto out = DecodeStream(*chain);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(common::ToString(*out), "hello");
  auto enc = NewEncoderFromStream(*chain);
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)->GetFilterName(), "ASCII85Decode FlateDecode");
}

TEST_F(Streams, ChainParameters) {
  Bytes rows = B({2, 0, 0, 1, 2, 2, 0, 0, 0, 1});
  // /DecodeParms entries go with the filters by position. The null leaves the first Flate at
  // predictor 1, and the dictionary sets the second to 12 with 4 columns.
  auto s = make("<</Filter [/FlateDecode /FlateDecode] /DecodeParms [null <</Predictor 12 /Columns 4>>]>>",
                deflate(deflate(rows)));
  auto chain = newMultiEncoderFromStream(*s);
  ASSERT_TRUE(chain) << chain.error().message();
  ASSERT_EQ((*chain)->encoders.size(), 2u);
  auto* second = static_cast<FlateEncoder*>((*chain)->encoders[1].get());
  EXPECT_EQ(static_cast<FlateEncoder*>((*chain)->encoders[0].get())->Predictor, 1);
  EXPECT_EQ(second->Predictor, 12);
  EXPECT_EQ(second->Columns, 4);
  // One dictionary in place of an array reaches the second filter as well, here the LZW one.
  auto both = newMultiEncoderFromStream(*make("<</Filter [/FlateDecode /LZWDecode] /DecodeParms <</Predictor 2>>>>", {}));
  ASSERT_TRUE(both);
  EXPECT_EQ(static_cast<LZWEncoder*>((*both)->encoders[1].get())->Predictor, 2);

  auto plain = NewMultiEncoder();
  plain->AddEncoder(NewFlateEncoder());
  plain->AddEncoder(NewFlateEncoder());
  // Encoders with default settings need no parameters, but each still takes a null so that the
  // positions match /Filter.
  EXPECT_EQ(plain->MakeDecodeParams()->WriteString(), "[null null]");
  EXPECT_EQ(plain->MakeStreamDict()->WriteString(), "<</Filter [/FlateDecode /FlateDecode]/DecodeParms [null null]>>");
  auto round = plain->EncodeBytes(common::ToBytes("abc"));
  ASSERT_TRUE(round);
  EXPECT_EQ(common::ToString(*plain->DecodeBytes(*round)), "abc");
}

// Object 1 is the filter array, reached from the stream by reference. Choosing the filter looks
// through the reference and settles on a chain, but building the chain reads the entry as stored
// and finds no array.
TEST_F(Streams, FilterThroughReferenceIsNotFollowedByTheChain) {
  auto b = testing::BuildPdf({"[/ASCII85Decode /FlateDecode]", "<</Filter 1 0 R /Length 2>>\nstream\nxx\nendstream"});
  auto p = testing::Open(b.bytes);
  ASSERT_TRUE(p);
  auto s = (*p)->LookupByNumber(2);
  ASSERT_TRUE(s);
  auto r = DecodeStream(*As<PdfObjectStream>(*s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "multi filter can only be made from array");
}

// Flate and LZW read the same parameters with different strictness, and the rows pin this. Flate
// accepts a null /DecodeParms and empty data, both refused by LZW, while LZW without a predictor
// accepts the 16 bits per component that Flate refuses.
TEST_F(Streams, FlateAndPredictors) {
  struct Case {
    const char* name;
    std::string dict;
    Bytes data;
    Bytes want;
    const char* error;
  };
  // In "png up" a row is one filter byte and 4 columns. Filter 2 adds the row above, so 0 0 0 1
  // over 0 0 1 2 gives 0 0 1 3. In "tiff" each sample adds its left neighbour, 5 and 250 giving 5
  // and 255. In "average unwrapped" the last byte is 0 + (100 + 200) / 2 = 150; the sum 300 must
  // not be cut to a byte first, which would give 22. With zero columns a row is its filter byte
  // alone, so three bytes decode to nothing.
  const Case kCases[] = {
      {"png up", "<</Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4>>>>",
       deflate(B({2, 0, 0, 1, 2, 2, 0, 0, 0, 1})), B({0, 0, 1, 2, 0, 0, 1, 3}), nullptr},
      {"empty", "<</Filter /FlateDecode>>", {}, {}, nullptr},
      {"empty with predictor", "<</Filter /FlateDecode /DecodeParms <</Predictor 12>>>>", {}, {}, "range check error"},
      {"tiff bad rows", "<</Filter /FlateDecode /DecodeParms <</Predictor 2 /Columns 4>>>>",
       deflate(Bytes(9, 1)), {}, "invalid row length (9/4)"},
      {"tiff", "<</Filter /FlateDecode /DecodeParms <</Predictor 2 /Columns 2 /Colors 1>>>>",
       deflate(B({1, 1, 5, 250})), B({1, 2, 5, 255}), nullptr},
      {"png filter byte 5", "<</Filter /FlateDecode /DecodeParms <</Predictor 10 /Columns 1>>>>",
       deflate(B({5, 0})), {}, "invalid filter byte (5)"},
      {"predictor 3", "<</Filter /FlateDecode /DecodeParms <</Predictor 3>>>>", deflate(B({1})), {},
       "unsupported predictor (3)"},
      {"average unwrapped", "<</Filter /FlateDecode /DecodeParms <</Predictor 13 /Columns 2>>>>",
       deflate(B({0, 0, 200, 3, 100, 0})), B({0, 200, 100, 150}), nullptr},
      {"bpc 16", "<</Filter /FlateDecode /DecodeParms <</BitsPerComponent 16>>>>", deflate(B({1})), {},
       "invalid BitsPerComponent=16 (only 8 supported)"},
      {"bpc 16 lzw", "<</Filter /LZWDecode /DecodeParms <</BitsPerComponent 16>>>>",
       B({0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01}), B({45, 45, 45, 45, 45, 65, 45, 45, 45, 66}),
       nullptr},
      {"real columns", "<</Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 4.0>>>>", {}, {},
       "predictor column invalid"},
      {"indirect predictor", "<</Filter /FlateDecode /DecodeParms <</Predictor 1 0 R>>>>", {}, {}, "invalid Predictor"},
      {"flate null parms", "<</Filter /FlateDecode /DecodeParms null>>", deflate(B({7})), B({7}), nullptr},
      {"lzw null parms", "<</Filter /LZWDecode /DecodeParms null>>", {}, {}, "invalid DecodeParms"},
      {"flate two parms", "<</Filter /FlateDecode /DecodeParms [<<>> <<>>]>>", {}, {}, "range check error"},
      {"lzw two parms", "<</Filter /LZWDecode /DecodeParms [<<>> <<>>]>>", {}, {}, "invalid DecodeParms"},
      {"one parms array", "<</Filter /FlateDecode /DecodeParms [<</Predictor 12 /Columns 1>>]>>",
       deflate(B({0, 9})), B({9}), nullptr},
      {"early change 2", "<</Filter /LZWDecode /DecodeParms <</EarlyChange 2>>>>", {}, {},
       "invalid EarlyChange value (not 0 or 1)"},
      {"early change real", "<</Filter /LZWDecode /DecodeParms <</EarlyChange 1.0>>>>", {}, {}, "invalid EarlyChange"},
      {"lzw without end", "<</Filter /LZWDecode>>", B({0x80, 0x0B, 0x60}), {}, "lzw: unexpected EOF"},
      {"lzw empty", "<</Filter /LZWDecode>>", {}, {}, "lzw: unexpected EOF"},
      {"negative row", "<</Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns -1 /Colors 1>>>>",
       deflate(B({1, 2})), {}, nullptr},
      {"zero columns", "<</Filter /FlateDecode /DecodeParms <</Predictor 12 /Columns 0>>>>", deflate(B({0, 1, 4})),
       {}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = DecodeStream(*make(c.dict, c.data));
    // A null error means the data must decode to want; otherwise want is not looked at.
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Flate, DamagedDataGivesItsBeginning) {
  Bytes big(5000);
  // 251 is prime, so the values repeat only after 251 bytes and a shifted or skipped stretch would
  // show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 % 251);
  Bytes z = deflate(big);
  // Half of the stream loses its end together with the zlib checksum. What was inflated up to the
  // cut is still returned as a success.
  z.resize(z.size() / 2);
  auto r = NewFlateEncoder()->DecodeBytes(z);
  ASSERT_TRUE(r);
  EXPECT_GT(r->size(), 0u);
  EXPECT_TRUE(std::equal(r->begin(), r->end(), big.begin()));
  // The low four bits of the first zlib byte give the method and must be 8. Here they are 2, so
  // nothing can be inflated and there is no beginning to return.
  auto bad = NewFlateEncoder()->DecodeBytes(B({0x12, 0x34, 0x56}));
  ASSERT_FALSE(bad);
}

// The limit counts decoded bytes. A megabyte of zeros shrinks to a tiny stream, so the stored size
// would give no warning.
TEST(Flate, OutputBeyondTheStreamLimitFails) {
  Limits small;
  small.maxStreamDecodedBytes = 1 << 16;
  auto enc = NewFlateEncoder();
  enc->SetLimits(small);
  auto r = enc->DecodeBytes(deflate(Bytes(1 << 20, 0)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(common::Is(r.error(), common::ErrLimitExceeded));
  // Exactly 65536 bytes still pass, so the limit is inclusive.
  EXPECT_TRUE(enc->DecodeBytes(deflate(Bytes(1 << 16, 0))));
}

// A prefix stops where asked, below the stream limit that the whole data would break, and
// gives the same bytes through every filter chain.
TEST_F(Streams, PrefixDecodesOnlyTheHead) {
  Bytes data(1 << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  Bytes hex;
  // Writes the deflated data as hex digits, the stored form for the chain of ASCIIHexDecode and
  // FlateDecode.
  for (auto b : deflate(data)) {
    const char* digits = "0123456789abcdef";
    hex.push_back(static_cast<std::uint8_t>(digits[b >> 4]));
    hex.push_back(static_cast<std::uint8_t>(digits[b & 15]));
  }
  // The end-of-data mark of ASCIIHexDecode.
  hex.push_back('>');
  struct Case {
    const char* dict;
    const Bytes* stored;
  };
  const Bytes z = deflate(data);
  const Case kCases[] = {{"<</Filter /FlateDecode>>", &z}, {"<</Filter [/ASCIIHexDecode /FlateDecode]>>", &hex}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dict);
    auto s = make(c.dict, *c.stored);
    // Nothing, a small head, exactly the whole and twice the whole. Asking for more than there is
    // returns what there is and is no error.
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1000}, std::uint64_t{1} << 20, std::uint64_t{1} << 21}) {
      auto r = DecodeStreamPrefix(*s, n);
      ASSERT_TRUE(r) << n << ": " << r.error().message();
      std::size_t want = std::min<std::uint64_t>(n, data.size());
      ASSERT_EQ(r->size(), want) << n;
      EXPECT_TRUE(std::equal(r->begin(), r->end(), data.begin())) << n;
    }
  }
  // The Flate road never inflates past the head, so a stream limit below the whole is no bar.
  Limits small;
  small.maxStreamDecodedBytes = 1 << 16;
  auto enc = NewFlateEncoder();
  enc->SetLimits(small);
  // The limits sit on the encoder, so its own method is called here. 4096 bytes fit under the
  // limit of 65536, while the full megabyte would not.
  auto head = enc->DecodeStreamPrefix(*make("<</Filter /FlateDecode>>", z), 4096);
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->size(), 4096u);
}

TEST(Flate, EncodingWithSubPredictor) {
  auto enc = NewFlateEncoder();
  // The argument is the number of columns, and it also switches on the PNG Sub predictor.
  enc->SetPredictor(3);
  auto six = enc->EncodeBytes(B({1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(six);
  // A plain decoder leaves the predictor bytes visible. Each row of 3 starts with filter byte 1
  // and then holds differences from the left, so 4 5 6 is stored as 1 4 1 1.
  EXPECT_EQ(*NewFlateEncoder()->DecodeBytes(*six), B({1, 1, 1, 1, 1, 4, 1, 1}));
  // Seven bytes do not divide into rows of 3, and the encoder refuses them instead of padding.
  auto seven = enc->EncodeBytes(B({1, 2, 3, 4, 5, 6, 7}));
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().message(), "invalid row length");
  // Predictor 2 can be decoded but not encoded. The stream dictionary is still written with it, as
  // building the parameters does not depend on encoding.
  enc->Predictor = 2;
  EXPECT_TRUE(common::Is(enc->EncodeBytes(B({1})).error(), ErrUnsupportedEncodingParameters));
  EXPECT_EQ(enc->MakeStreamDict()->WriteString(), "<</Filter /FlateDecode/DecodeParms <</Predictor 2/Columns 3>>>>");
}

// LZW codes end at 12 bits, so the table holds at most 4096 entries. 200000 bytes fill it many
// times over, and both sides must clear it and fall back to short codes at the same point.
TEST(LZW, EncoderRoundTripsThroughTableResets) {
  // A fixed seed keeps the data the same from run to run.
  std::mt19937 rng(7);
  Bytes data(200000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 6 + (rng() % 50 == 0 ? 100 : 0));
  auto enc = NewLZWEncoder();
  // The setting moves the point where codes grow by a bit, so encoding and decoding must use the
  // same value.
  enc->EarlyChange = 0;
  auto coded = enc->EncodeBytes(data);
  ASSERT_TRUE(coded);
  auto back = enc->DecodeBytes(*coded);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, data);
  // The encoder writes only the form with 0 and refuses 1, although the parameters can still be
  // written.
  enc->EarlyChange = 1;
  EXPECT_EQ(enc->EncodeBytes(data).error().message(), "LZW Early Change = 0 only supported yet");
  EXPECT_EQ(enc->MakeDecodeParams()->WriteString(), "<</EarlyChange 1>>");
}

// The predictor is a + b - c, and the argument nearest to it wins, with a before b before c on
// equal distance. For 7, 7, 0 it is 14 and a ties with b at distance 7. For 10, 20, 10 it is 20,
// which is b. For 3, 5, 4 it is 4, exactly c, while a and b are 1 away.
TEST(Paeth, Ties) {
  EXPECT_EQ(paeth(7, 7, 0), 7);
  EXPECT_EQ(paeth(10, 20, 10), 20);
  EXPECT_EQ(paeth(3, 5, 4), 4);
}

TEST(Filters, PendingOnesSayTheyAreNotInThisBuild) {
  PdfObjectStream s;
  s.Dict = MakeDict();
  s.Dict->Set("Filter", MakeName("JBIG2Decode"));
  auto r = DecodeStream(s);
  // Whether JBIG2 is built in varies, so any other outcome passes. Only when the filter reports
  // itself as not available is its message checked.
  if (!r && common::Is(r.error(), ErrFilterNotAvailable)) {
    EXPECT_EQ(r.error().message(), "filter not available in this build (JBIG2Decode)");
  }
}

}  // namespace
}  // namespace doriziveze::core
