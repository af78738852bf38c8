// The JBIG2Decode filter: embedded JBIG2 data with the shared segments of its /JBIG2Globals,
// decoded to the first page with 1 bits white, rows packed without pad bits. The filter's
// parameters and globals are resolved through the stream's parser.
// Thread safety: one filter may serve several callers; decodings that share its globals run
// one at a time under the filter's lock, since the globals cache their parsed data.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/imageutil/image.h"

namespace doriziveze::internal::jbig2 {
class Globals;
}

namespace doriziveze::core {

class JBIG2Encoder final : public StreamEncoder {
 public:
  JBIG2Encoder();
  ~JBIG2Encoder() override;

  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override { return DecodeBytes(s.Stream); }
  // Writing JBIG2 data is not built yet: fails.
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "JBIG2Decode"; }
  PdfObjectPtr MakeDecodeParams() const override { return MakeDict(); }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  // The global segments of a JBIG2Globals stream's data.
  static Result<std::shared_ptr<internal::jbig2::Globals>> DecodeGlobals(ByteView data);
  // Every page of the data as an 8-bit grey image (black 0, white 255), in page order.
  Result<std::vector<internal::imageutil::Image>> DecodeImages(ByteView data) const;

  std::int64_t ColorComponents = 0;
  std::int64_t BitsPerComponent = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::shared_ptr<internal::jbig2::Globals> Globals;
  bool IsChocolateData = false;

 private:
  // Guards the globals' cached segment data.
  std::unique_ptr<std::mutex> lock_;
};

// decodeParams chosen by the caller, or absent to read the stream's own /DecodeParms.
[[nodiscard]] Result<std::shared_ptr<JBIG2Encoder>> newJBIG2DecoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

}  // namespace doriziveze::core
