// The CCITTFaxDecode filter: the stream's decode parameters, handed to the fax codec, whose
// rows it packs into bits (most significant first, exactly Columns pixels a row, no alignment
// at row ends; a 0 bit is black unless BlackIs1).
// Thread safety: read-only while decoding or encoding.
#pragma once

#include <cstdint>
#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

class CCITTFaxEncoder final : public StreamEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override { return DecodeBytes(s.Stream); }
  // One byte per pixel in rows of Columns bytes: 255 is the pixel value 1, every other byte 0.
  // A last partial row is padded with white.
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "CCITTFaxDecode"; }
  PdfObjectPtr MakeDecodeParams() const override;
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  std::int64_t K = 0;
  bool EndOfLine = false;
  bool EncodedByteAlign = false;
  std::int64_t Columns = 1728;
  std::int64_t Rows = 0;
  bool EndOfBlock = true;
  bool BlackIs1 = false;
  std::int64_t DamagedRowsBeforeError = 0;
};

std::shared_ptr<CCITTFaxEncoder> NewCCITTFaxEncoder();
// decodeParams chosen by the caller, or absent to read the stream's own /DecodeParms; a
// missing or null /DecodeParms (or [null]) means the defaults.
[[nodiscard]] Result<std::shared_ptr<CCITTFaxEncoder>> newCCITTFaxEncoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

}  // namespace doriziveze::core
