// The FlateDecode filter (zlib streams) with the TIFF and PNG predictors.
// Thread safety: read-only while decoding or encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

class FlateEncoder final : public StreamEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override;
  Result<Bytes> DecodeStreamPrefix(const PdfObjectStream& s, std::uint64_t maxBytes) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "FlateDecode"; }
  PdfObjectPtr MakeDecodeParams() const override;
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  // Sets Predictor 11 (PNG Sub on every row) with `columns` bytes per row.
  void SetPredictor(std::int64_t columns) {
    Predictor = 11;
    Columns = columns;
  }
  // Undoes the predictor on decoded bytes.
  [[nodiscard]] Result<Bytes> postDecodePredict(Bytes outData) const;

  std::int64_t Predictor = 1;
  std::int64_t BitsPerComponent = 8;
  std::int64_t Columns = 1;
  std::int64_t Colors = 1;
};

std::shared_ptr<FlateEncoder> NewFlateEncoder();
// decodeParams from a chain, or absent to read the stream's own /DecodeParms.
[[nodiscard]] Result<std::shared_ptr<FlateEncoder>> newFlateEncoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

// zlib inflate of a whole buffer: a damaged or cut-off stream gives its readable beginning;
// a missing or refused header is an error; output beyond maxOut is the limit error, or with
// `stopAtMax` the end of the output (its first maxOut bytes).
[[nodiscard]] Result<Bytes> InflateZlib(ByteView encoded, std::uint64_t maxOut, bool stopAtMax = false);

}  // namespace doriziveze::core
