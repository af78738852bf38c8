/*
 * Opens a JBIG2 document and turns its pages into bytes or images. Decode builds the document and
 * wraps it in a Decoder; the page calls then all obtain their bitmap from PageBitmap and invert a
 * copy of it.
 */
#include "doriziveze/internal/jbig2/decoder/decoder.h"

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::decoder {

// The decoder keeps limits by reference, so the object passed here must outlive it.
common::Result<std::unique_ptr<Decoder>> Decode(segments::Bytes input, Parameters parameters,
                                                const document::Globals* globals, const common::Limits& limits) {
  auto doc = document::DecodeDocument(std::move(input), globals);
  if (!doc.ok()) return doc.error();
  return std::make_unique<Decoder>(std::move(*doc), parameters, limits);
}

// Rejects negative numbers and those past NumberOfPages before asking the document. Each call
// makes a fresh decoding context under the decoder's limits.
common::Result<bitmap::BitmapPtr> Decoder::PageBitmap(std::int64_t pageNumber, const char* process) {
  if (pageNumber < 0) return errors::Errorf(process, "invalid page number: '{}'", pageNumber);
  if (pageNumber > static_cast<std::int64_t>(document_->NumberOfPages)) {
    return errors::Errorf(process, "page: '{}' not found in the decoder", pageNumber);
  }
  auto page = document_->GetPage(pageNumber);
  if (!page.ok()) return errors::Wrap(page.error(), process, "");
  segments::DecodingContext ctx(limits_);
  auto bm = (*page)->GetBitmap(ctx);
  if (!bm.ok()) return errors::Wrap(bm.error(), process, "");
  return *bm;
}

// The counter moves before decoding and stays moved on failure, so the first call asks for page 1
// and a failed page is not retried. DecodePage does not affect it.
common::Result<std::vector<std::uint8_t>> Decoder::DecodeNextPage() { return DecodePage(++currentDecodedPage_); }

common::Result<std::vector<std::uint8_t>> Decoder::DecodePage(std::int64_t pageNumber) {
  auto bm = PageBitmap(pageNumber, "decodePage");
  if (!bm.ok()) return bm.error();
  // The page stays as composed; its inverted copy is the output.
  auto copy = (*bm)->Copy();
  if (!copy.ok()) return copy.error();
  (*copy)->InverseData();
  // The copy is local, so its data can be moved out. For packed output the pad bits are cleared
  // after the inversion, so its effect on them does not matter.
  if (!parameters_.UnpaddedData) return std::move((*copy)->Data);
  (*copy)->SetPadBits(0);
  return (*copy)->GetUnpaddedData();
}

common::Result<imageutil::Image> Decoder::DecodePageImage(std::int64_t pageNumber) {
  auto bm = PageBitmap(pageNumber, "decodePageImage");
  if (!bm.ok()) return errors::Wrap(bm.error(), "decoder.DecodePageImage", "");
  auto copy = (*bm)->Copy();
  if (!copy.ok()) return errors::Wrap(copy.error(), "decoder.DecodePageImage", "");
  (*copy)->InverseData();
  return (*copy)->ToImage();
}

common::Result<std::int64_t> Decoder::PageNumber() const {
  if (!document_) return errors::Error("Decoder.PageNumber", "decoder not initialized yet");
  return static_cast<std::int64_t>(document_->NumberOfPages);
}

}  // namespace doriziveze::internal::jbig2::decoder
