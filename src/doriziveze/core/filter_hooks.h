// The constructors through which the filter selection (stream_encoder.cpp) reaches the filters
// that live in files of their own. Each filter's source file defines its constructor; the
// pending_*.cpp files define the ones this build does not contain yet, which fail with
// ErrFilterNotAvailable ("filter not available in this build (NAME)").
//
// Each takes the stream (absent for encoders built without one) and, where the filter has
// parameters, either a parameter dictionary from the chain or none, in which case the
// constructor reads the stream's own /DecodeParms.
#pragma once

#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

// Flate and LZW (flate_encoder.cpp, lzw_encoder.cpp).
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newFlateEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newLZWEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

// DCT, RunLength, ASCIIHex, ASCII85 and JPX (pending_filters.cpp until they are built).
// `chain` is the chain of the filters before DCTDecode in the stream's array, or absent.
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newDCTEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const MultiEncoder* chain);
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newRunLengthEncoderHook();
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newASCIIHexEncoderHook();
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newASCII85EncoderHook();
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newJPXEncoderHook();

// CCITTFax (ccittfax_encoder.cpp) and JBIG2 (jbig2_encoder.cpp).
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newCCITTFaxEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> newJBIG2DecoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams);

// A constructor's typed result as the selection's.
template <class T>
Result<std::shared_ptr<StreamEncoder>> AsStreamEncoder(Result<std::shared_ptr<T>> r) {
  if (!r) return r.error();
  return std::shared_ptr<StreamEncoder>(std::move(r).value());
}

// The error a pending constructor gives: "filter not available in this build (NAME)".
Error FilterNotAvailable(std::string_view filterName);

}  // namespace doriziveze::core
