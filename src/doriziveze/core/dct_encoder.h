// The DCTDecode filter (JPEG data) over libjpeg-turbo: decoding gives the samples row by row
// in the component layout the encoder's fields ask for, encoding writes 8-bit JPEG.
// Thread safety: read-only while decoding; EncodeBytes may raise BitsPerComponent to 8.
#pragma once

#include <cstdint>
#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

class DCTEncoder final : public StreamEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "DCTDecode"; }
  PdfObjectPtr MakeDecodeParams() const override { return nullptr; }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  // Takes ColorComponents, BitsPerComponent, Width, Height and Quality where they are numbers.
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  int ColorComponents = 3;  // 1 gray, 3 RGB, 4 CMYK
  mutable int BitsPerComponent = 8;
  int Width = 0;
  int Height = 0;
  int Quality = 75;
};

std::shared_ptr<DCTEncoder> NewDCTEncoder();
// The encoder for a stream, filled from its JPEG header; multiEnc is the chain of the filters
// before DCTDecode (its output holds the header), or absent.
[[nodiscard]] Result<std::shared_ptr<DCTEncoder>> newDCTEncoderFromStream(const PdfObjectStream* streamObj,
                                                                          const MultiEncoder* multiEnc);

}  // namespace doriziveze::core
