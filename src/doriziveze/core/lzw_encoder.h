// The LZWDecode filter (both code-width variants) with the TIFF and PNG predictors.
// Thread safety: read-only while decoding or encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

class LZWEncoder final : public StreamEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "LZWDecode"; }
  PdfObjectPtr MakeDecodeParams() const override;
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  std::int64_t Predictor = 1;
  std::int64_t BitsPerComponent = 8;
  std::int64_t Columns = 1;
  std::int64_t Colors = 1;
  std::int64_t EarlyChange = 1;  // 1: the code width grows one code early
};

std::shared_ptr<LZWEncoder> NewLZWEncoder();
[[nodiscard]] Result<std::shared_ptr<LZWEncoder>> newLZWEncoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

// The LZW coding of PDF: 9- to 12-bit codes, most significant bit first, clear 256, end 257.
// Data that ends before the end-of-data code, or an invalid code, is an error.
[[nodiscard]] Result<Bytes> LZWDecodeBytes(ByteView encoded, bool earlyChange, std::uint64_t maxOut);
Bytes LZWEncodeLate(ByteView data);

}  // namespace doriziveze::core
