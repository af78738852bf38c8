#include "doriziveze/internal/textencoding/text_encoder.h"

#include <gtest/gtest.h>

#include <map>

namespace doriziveze::internal::textencoding {
namespace {

// Knows a few codes and records which codes it was asked for.
class FakeEncoder final : public TextEncoder {
 public:
  std::map<CharCode, Rune> codes{{0x41, 'A'}, {0x4200, 0x4E2D}, {0x1234, 0x20AC}};
  std::vector<CharCode> asked;

  std::pair<Rune, bool> CharcodeToRune(CharCode code) override {
    asked.push_back(code);
    auto it = codes.find(code);
    if (it == codes.end()) return {0, false};
    return {it->second, true};
  }
  std::pair<CharCode, bool> RuneToCharcode(Rune r) override {
    for (const auto& [c, v] : codes) {
      if (v == r) return {c, true};
    }
    return {0, false};
  }
  std::string Decode(common::ByteView raw) override { return decodeString16bit(*this, raw); }
  common::Bytes Encode(std::string_view s) override { return encodeString16bit(*this, s); }
  std::string String() const override { return "fake"; }
  core::PdfObjectPtr ToPdfObject() const override { return core::MakeNull(); }
};

TEST(StringRoutines, SixteenBitDecodePadsAnOddByteAndSkipsMisses) {
  FakeEncoder enc;
  common::Bytes raw{0x00, 0x41, 0x42};
  EXPECT_EQ(decodeString16bit(enc, raw), "A\u4E2D");
  EXPECT_EQ(enc.asked, (std::vector<CharCode>{0x0041, 0x4200}));
  EXPECT_EQ(decodeString16bit(enc, common::Bytes{0x00, 0x07, 0x00, 0x41}), "A");
  EXPECT_EQ(decodeString16bit(enc, common::Bytes{}), "");
}

TEST(StringRoutines, Encoding) {
  FakeEncoder enc;
  // High byte first; a rune without a code is skipped.
  EXPECT_EQ(encodeString16bit(enc, "A\u20ACz"), (common::Bytes{0x00, 0x41, 0x12, 0x34}));
  // Eight bits: a code above 255 is skipped although the encoder finds it.
  EXPECT_EQ(encodeString8bit(enc, "A\u20ACz\u4E2DA"), (common::Bytes{0x41, 0x41}));
  EXPECT_EQ(encodeString8bit(enc, ""), common::Bytes{});
}

}  // namespace
}  // namespace doriziveze::internal::textencoding
