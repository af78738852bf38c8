// The encoding side of the JBIG2Decode filter: bi-level images collected as pages of one
// JBIG2 document and written through the document encoder.
#include "doriziveze/core/jbig2_encoder.h"
#include "doriziveze/core/jbig2_image.h"
#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::core {

namespace jerr = internal::jbig2::errors;
namespace jenc = internal::jbig2::document;

// Null settings fall back to DefaultPageSettings. The document is made on the first call, before
// the settings are checked, so a first call that fails afterwards still leaves an empty document
// with its FileMode. Later calls add to that document and do not pass their own FileMode to it.
Status JBIG2Encoder::AddPageImage(const JBIG2Image* img, const JBIG2EncoderSettings* settings) const {
  constexpr const char* kProcess = "JBIG2Document.AddPageImage";
  const JBIG2EncoderSettings& s = settings != nullptr ? *settings : DefaultPageSettings;
  if (!d_) d_ = jenc::InitEncodeDocument(s.FileMode);
  if (auto v = s.Validate(); !v) return jerr::Wrap(v.error(), kProcess, "");
  if (img == nullptr) return jerr::Error(kProcess, "image not defined");
  auto bm = img->toBitmap();
  if (!bm) return jerr::Wrap(bm.error(), kProcess, "");
  if (auto a = d_->AddGenericPage(*bm, s.DuplicatedLinesRemoval); !a) return jerr::Wrap(a.error(), kProcess, "");
  return {};
}

// The threshold of -1 lets the conversion choose one from the histogram. The result holds every
// page added so far, not just this image.
Result<Bytes> JBIG2Encoder::EncodeImage(const internal::imageutil::Image& img) const {
  auto j = GoImageToJBIG2(&img, -1);
  if (!j) return jerr::Wrap(j.error(), "encodeImage", "convert input image to jbig2 img");
  if (auto a = AddPageImage(&*j, &DefaultPageSettings); !a) return jerr::Wrap(a.error(), "encodeImage", "");
  return Encode();
}

Result<Bytes> JBIG2Encoder::EncodeJBIG2Image(const JBIG2Image* img) const {
  if (auto a = AddPageImage(img, &DefaultPageSettings); !a) return jerr::Wrap(a.error(), "core.EncodeJBIG2Image", "");
  return Encode();
}

// Needs a document made by an earlier page call and reports an error without one. The document
// stays in place afterwards, so more pages can be added and encoded again.
Result<Bytes> JBIG2Encoder::Encode() const {
  constexpr const char* kProcess = "JBIG2Document.Encode";
  if (!d_) return jerr::Error(kProcess, "document input data not defined");
  d_->FullHeaders = DefaultPageSettings.FileMode;
  auto out = d_->Encode();
  if (!out) return jerr::Wrap(out.error(), kProcess, "");
  return Bytes(out->begin(), out->end());
}

// The engine's 1-bit image data has 1 for white: it is inverted into JBIG2's 1 for black, so
// that DecodeBytes gives the data back.
Result<Bytes> JBIG2Encoder::EncodeBytes(ByteView data) const {
  constexpr const char* kProcess = "JBIG2Encoder.EncodeBytes";
  // Both fields start at 0, so they must be set to 1, directly or through UpdateParams, before
  // this call is accepted.
  if (ColorComponents != 1 || BitsPerComponent != 1) {
    return jerr::Error(kProcess, "provided invalid input image. JBIG2 Encoder requires binary images data");
  }
  // The bitmap gets its own copy of the data, so the inversion below leaves the caller's buffer
  // alone. Rows follow one another without pad bits: a 10 x 2 image is 20 bits and needs 3 bytes,
  // where padded rows would take 4.
  auto bm = internal::jbig2::bitmap::NewWithUnpaddedData(Width, Height, Bytes(data.begin(), data.end()), limits());
  if (!bm) return bm.error();
  (*bm)->InverseData();
  // Data and settings are checked before the document is made, so input refused up to here leaves
  // the filter without a new one.
  if (auto v = DefaultPageSettings.Validate(); !v) return jerr::Wrap(v.error(), kProcess, "");
  if (!d_) d_ = jenc::InitEncodeDocument(DefaultPageSettings.FileMode);
  if (auto a = d_->AddGenericPage(*bm, DefaultPageSettings.DuplicatedLinesRemoval); !a) {
    return jerr::Wrap(a.error(), kProcess, "");
  }
  return Encode();
}

}  // namespace doriziveze::core
