// The JBIG2 decoder object: an opened input and the pages it hands out, each as bytes (1 =
// white, the JBIG2 filter's polarity) or as a grey image. A page asked for twice comes back
// the same: the inversion works on the output, never on the page kept in the document.
// Thread safety: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/imageutil/image.h"
#include "doriziveze/internal/jbig2/document/document.h"

namespace doriziveze::internal::jbig2::decoder {

struct Parameters {
  // Rows packed back to back without pad bits; else the bitmap's padded rows.
  bool UnpaddedData = false;
  bitmap::Color Color = bitmap::Vanilla;
};

class Decoder {
 public:
  Decoder(std::unique_ptr<document::Document> doc, Parameters parameters, const common::Limits& limits)
      : document_(std::move(doc)), parameters_(parameters), limits_(limits) {}

  common::Result<std::vector<std::uint8_t>> DecodeNextPage();
  common::Result<std::vector<std::uint8_t>> DecodePage(std::int64_t pageNumber);
  common::Result<imageutil::Image> DecodePageImage(std::int64_t pageNumber);
  common::Result<std::int64_t> PageNumber() const;
  // The page as composed (1 = black), for callers that want the bitmap itself.
  common::Result<bitmap::BitmapPtr> PageBitmap(std::int64_t pageNumber, const char* process);

  document::Document* Document() const { return document_.get(); }

 private:
  std::unique_ptr<document::Document> document_;
  std::int64_t currentDecodedPage_ = 0;
  Parameters parameters_;
  const common::Limits& limits_;
};

// Opens `input`; `globals`, when given, are the segments of a globals stream. The globals
// and the bytes they were read from must outlive the decoder.
common::Result<std::unique_ptr<Decoder>> Decode(segments::Bytes input, Parameters parameters,
                                                const document::Globals* globals,
                                                const common::Limits& limits = common::Limits::Default());

}  // namespace doriziveze::internal::jbig2::decoder
