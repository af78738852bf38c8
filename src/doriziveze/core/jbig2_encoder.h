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

#include "doriziveze/core/jbig2_image.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/imageutil/image.h"

namespace doriziveze::internal::jbig2 {
class Globals;
namespace document {
class Document;
}
}

namespace doriziveze::core {

class JBIG2Encoder final : public StreamEncoder {
 public:
  JBIG2Encoder();
  ~JBIG2Encoder() override;

  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override { return DecodeBytes(s.Stream); }
  // Image data of Width x Height one-bit pixels, rows packed back to back, 1 = white (the
  // engine's layout, inverted here into JBIG2's 1 = black), as the next page of the filter's
  // document; gives the document's data so far.
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "JBIG2Decode"; }
  PdfObjectPtr MakeDecodeParams() const override { return MakeDict(); }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  // The global segments of a JBIG2Globals stream's data.
  static Result<std::shared_ptr<internal::jbig2::Globals>> DecodeGlobals(ByteView data);

  // Encoding: pages (1 = black) collect in one document, made by the first page with the
  // file-mode setting of that page's settings (DefaultPageSettings when absent); the embedded
  // form takes one page only. Encode gives the data of every page added so far.
  [[nodiscard]] Status AddPageImage(const JBIG2Image* img, const JBIG2EncoderSettings* settings) const;
  [[nodiscard]] Result<Bytes> EncodeImage(const internal::imageutil::Image& img) const;
  [[nodiscard]] Result<Bytes> EncodeJBIG2Image(const JBIG2Image* img) const;
  [[nodiscard]] Result<Bytes> Encode() const;
  // Every page of the data as an 8-bit grey image (black 0, white 255), in page order.
  Result<std::vector<internal::imageutil::Image>> DecodeImages(ByteView data) const;

  std::int64_t ColorComponents = 0;
  std::int64_t BitsPerComponent = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::shared_ptr<internal::jbig2::Globals> Globals;
  bool IsChocolateData = false;
  JBIG2EncoderSettings DefaultPageSettings;

 private:
  // Guards the globals' cached segment data.
  std::unique_ptr<std::mutex> lock_;
  // The document being encoded; the encoding calls serve one caller at a time.
  mutable std::unique_ptr<internal::jbig2::document::Document> d_;
};

// decodeParams chosen by the caller, or absent to read the stream's own /DecodeParms.
[[nodiscard]] Result<std::shared_ptr<JBIG2Encoder>> newJBIG2DecoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

}  // namespace doriziveze::core
