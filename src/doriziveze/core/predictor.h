// The TIFF and PNG predictors that Flate and LZW streams may carry.
#pragma once

#include <cstdint>

#include <memory>

#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

// Undoes predictor `predictor` on decoded bytes (rows of columns * colors bytes).
[[nodiscard]] Result<Bytes> postDecodePredict(Bytes outData, std::int64_t predictor, std::int64_t columns,
                                              std::int64_t colors);

// The PNG Paeth predictor: a left, b above, c upper left.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c);

}  // namespace doriziveze::core

namespace doriziveze::core {

class PdfObjectDictionary;

struct PredictorParams {
  std::int64_t Predictor = 1;
  std::int64_t BitsPerComponent = 8;
  std::int64_t Columns = 1;
  std::int64_t Colors = 1;
};

// Reads Predictor, BitsPerComponent and (with a predictor) Columns and Colors as stored: a
// reference or a real is the wrong kind. `logMissingPredictor` writes Flate's note.
[[nodiscard]] Status readPredictorParams(const PdfObjectDictionary& dp, PredictorParams& p, bool logMissingPredictor);

// The dictionary MakeDecodeParams writes for a predictor (Predictor and the values that
// differ from their defaults), or absent when there is no predictor.
std::shared_ptr<PdfObjectDictionary> predictorDecodeParams(const PredictorParams& p);

// UpdateParams of Flate and LZW: Predictor, BitsPerComponent, Width, ColorComponents.
void updatePredictorParams(const PdfObjectDictionary& params, PredictorParams& p);

// The four predictor fields that FlateEncoder and LZWEncoder both carry.
template <class E>
PredictorParams predictorFieldsOf(const E& e) {
  return PredictorParams{e.Predictor, e.BitsPerComponent, e.Columns, e.Colors};
}
template <class E>
void setPredictorFields(E& e, const PredictorParams& p) {
  e.Predictor = p.Predictor;
  e.BitsPerComponent = p.BitsPerComponent;
  e.Columns = p.Columns;
  e.Colors = p.Colors;
}

}  // namespace doriziveze::core
