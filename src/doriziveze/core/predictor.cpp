/*
 * Turns the bytes a decompressor yields back into plain samples by undoing row prediction, and
 * moves the settings that steer this between dictionaries and PredictorParams. postDecodePredict
 * works out a row length, refuses data that is not whole rows, then decodes from the first row
 * down, because each sample may depend on ones already restored to its left or above. Predictor 2
 * keeps the row size, while 10 to 15 drop one tag byte per row. The parameter functions share no
 * state with it; their caller passes the values on.
 */
#include "doriziveze/core/predictor.h"

#include <fmt/format.h>

#include <cstdlib>

#include "doriziveze/common/logger.h"

namespace doriziveze::core {

using common::Log;

// The neighbour closest to a + b - c wins, and ties go to a, then b. For a=10, b=20, c=12 the
// estimate is 18, the distances are 8, 2 and 6, and the result is 20. The estimate needs int
// because it can leave 0..255.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  int p = int{a} + int{b} - int{c};
  int pa = std::abs(p - a);
  int pb = std::abs(p - b);
  int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

namespace {

// columns * colors (+ extra), or -1 when it does not fit.
std::int64_t rowLength(std::int64_t columns, std::int64_t colors, std::int64_t extra) {
  std::int64_t n = 0;
  if (__builtin_mul_overflow(columns, colors, &n) || __builtin_add_overflow(n, extra, &n)) return -1;
  return n;
}

}  // namespace

Result<Bytes> postDecodePredict(Bytes outData, std::int64_t predictor, std::int64_t columns, std::int64_t colors) {
  if (predictor <= 1) return outData;
  const auto dataLen = static_cast<std::int64_t>(outData.size());
  if (predictor == 2) {
    Log.Trace("Tiff encoding");
    Log.Trace("Colors: {}", colors);
    std::int64_t rl = rowLength(columns, colors, 0);
    if (rl == -1 && columns != 0) return Error(fmt::format("invalid row length ({}/{})", dataLen, rl));
    if (rl < 1) return Bytes{};
    if (dataLen % rl != 0) {
      Log.Debug("ERROR: TIFF encoding: Invalid row length...");
      return Error(fmt::format("invalid row length ({}/{})", dataLen, rl));
    }
    // Zero is a multiple of every row length, so empty data passes the check above and ends here
    // with ErrRangeError.
    if (dataLen < rl) {
      Log.Debug("Row length cannot be longer than data length ({}/{})", rl, dataLen);
      return ErrRangeError;
    }
    const auto row = static_cast<std::size_t>(rl);
    const auto step = static_cast<std::size_t>(colors);
    for (std::size_t start = 0; start < outData.size(); start += row) {
      // The first pixel is stored as is, so the sum starts one pixel in. Going left to right
      // matters: with one color, 10 5 5 becomes 10 15 20.
      for (std::size_t j = step; j < row; ++j) {
        outData[start + j] = static_cast<std::uint8_t>(outData[start + j] + outData[start + j - step]);
      }
    }
    return outData;
  }
  // All six values decode alike, since each row's own tag byte selects its filter.
  if (predictor >= 10 && predictor <= 15) {
    Log.Trace("PNG Encoding");
    // The extra byte is the tag: 4 columns of 3 colors give rows of 13.
    std::int64_t rl = rowLength(columns, colors, 1);
    if (rl == -1) return Error(fmt::format("invalid row length ({}/{})", dataLen, rl));
    if (rl < 1) return Bytes{};
    if (dataLen % rl != 0) return Error(fmt::format("invalid row length ({}/{})", dataLen, rl));
    if (dataLen < rl) {
      Log.Debug("Row length cannot be longer than data length ({}/{})", rl, dataLen);
      return ErrRangeError;
    }
    Log.Trace("Predictor columns: {}", columns);
    Log.Trace("Length: {} / {} = {} rows", dataLen, rl, dataLen / rl);
    const auto row = static_cast<std::size_t>(rl);
    // colors may be 0 or negative with columns making rl positive; treat bpp as at least 0.
    const std::size_t bpp = colors > 0 ? static_cast<std::size_t>(colors) : 0;
    // The first row has nothing above it, so the filters read zeros there.
    Bytes prev(row, 0);
    Bytes result;
    result.reserve(outData.size() - outData.size() / row);
    for (std::size_t start = 0, r = 0; start < outData.size(); start += row, ++r) {
      std::uint8_t* cur = outData.data() + start;
      const std::uint8_t ft = cur[0];
      switch (ft) {
        case 0: break;
        case 1:
          for (std::size_t j = bpp + 1; j < row; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + cur[j - bpp]);
          break;
        case 2:
          for (std::size_t j = 1; j < row; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + prev[j]);
          break;
        case 3:
          for (std::size_t j = 1; j < row && j <= bpp; ++j) cur[j] = static_cast<std::uint8_t>(cur[j] + prev[j] / 2);
          for (std::size_t j = bpp + 1; j < row; ++j) {
            // The sum is taken in int so it cannot wrap before halving: 200 and 100 average to
            // 150.
            cur[j] = static_cast<std::uint8_t>(cur[j] + (int{cur[j - bpp]} + int{prev[j]}) / 2);
          }
          break;
        case 4:
          for (std::size_t j = 1; j < row; ++j) {
            std::uint8_t a = 0, c = 0;
            if (j > bpp) {
              a = cur[j - bpp];
              c = prev[j - bpp];
            }
            cur[j] = static_cast<std::uint8_t>(cur[j] + paeth(a, prev[j], c));
          }
          break;
        default:
          Log.Debug("ERROR: Invalid filter byte ({}) @row {}", int{ft}, r);
          return Error(fmt::format("invalid filter byte ({})", int{ft}));
      }
      // The next row needs this one decoded, so the copy comes after the switch.
      std::copy(cur, cur + row, prev.begin());
      result.insert(result.end(), cur + 1, cur + row);
    }
    return result;
  }
  Log.Debug("ERROR: Unsupported predictor ({})", predictor);
  return Error(fmt::format("unsupported predictor ({})", predictor));
}

}  // namespace doriziveze::core

namespace doriziveze::core {

// A missing key leaves its field in p as the caller set it. After an error, fields read earlier
// keep their new values.
Status readPredictorParams(const PdfObjectDictionary& dp, PredictorParams& p, bool logMissingPredictor) {
  PdfObjectPtr pred = dp.Get("Predictor");
  if (!pred) {
    if (logMissingPredictor) Log.Debug("Error: Predictor missing from DecodeParms - Continue with default (1)");
  } else if (auto n = As<PdfObjectInteger>(pred)) {
    p.Predictor = n->val;
  } else {
    Log.Debug("Error: Predictor specified but not numeric ({})", "non-integer");
    return Error("invalid Predictor");
  }
  if (PdfObjectPtr bpc = dp.Get("BitsPerComponent")) {
    auto n = As<PdfObjectInteger>(bpc);
    if (!n) {
      Log.Debug("ERROR: Invalid BitsPerComponent");
      return Error("invalid BitsPerComponent");
    }
    p.BitsPerComponent = n->val;
  }
  // Without a predictor, Columns and Colors are not looked at, so a wrong kind there is no error.
  if (p.Predictor > 1) {
    if (PdfObjectPtr c = dp.Get("Columns")) {
      auto n = As<PdfObjectInteger>(c);
      if (!n) return Error("predictor column invalid");
      p.Columns = n->val;
    }
    if (PdfObjectPtr c = dp.Get("Colors")) {
      auto n = As<PdfObjectInteger>(c);
      if (!n) return Error("predictor colors not an integer");
      p.Colors = n->val;
    }
  }
  return {};
}

std::shared_ptr<PdfObjectDictionary> predictorDecodeParams(const PredictorParams& p) {
  if (p.Predictor < 2) return nullptr;
  auto d = MakeDict();
  d->Set("Predictor", MakeInteger(p.Predictor));
  // The values left out must match the defaults in PredictorParams, or a reader would restore
  // others.
  if (p.BitsPerComponent != 8) d->Set("BitsPerComponent", MakeInteger(p.BitsPerComponent));
  if (p.Columns != 1) d->Set("Columns", MakeInteger(p.Columns));
  if (p.Colors != 1) d->Set("Colors", MakeInteger(p.Colors));
  return d;
}

void updatePredictorParams(const PdfObjectDictionary& params, PredictorParams& p) {
  auto take = [&params](const char* key, std::int64_t& field) {
    auto v = GetNumberAsInt64(params.Get(key));
    // A value that is not obtained as a number leaves the field unchanged.
    if (v) field = *v;
  };
  take("Predictor", p.Predictor);
  take("BitsPerComponent", p.BitsPerComponent);
  take("Width", p.Columns);
  take("ColorComponents", p.Colors);
}

}  // namespace doriziveze::core
