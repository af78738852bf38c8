/*
 * Compresses and expands Flate streams with zlib, including the predictor step around it.
 * DecodeStream inflates through DecodeBytes and then undoes the predictor, while DecodeBytes alone
 * returns the data with the predictor still applied. DecodeStreamPrefix stops early when just the
 * beginning is wanted. The predictor fields are shared by both directions; they come from the
 * stream's parameters in newFlateEncoderFromStream or later from UpdateParams.
 */
#include "doriziveze/core/flate_encoder.h"

#include <fmt/format.h>
#include <zlib.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/core/predictor.h"

namespace doriziveze::core {

using common::Log;

namespace {

Bytes deflateAll(ByteView data) {
  // compressBound gives the worst-case size, so one call is enough; compress2 then replaces bound
  // with the length actually written.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  Bytes out(bound);
  if (compress2(out.data(), &bound, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return Bytes{};
  }
  out.resize(bound);
  return out;
}

}  // namespace

// Inflates in growing pieces up to maxOut bytes. Going beyond that is an error, unless stopAtMax
// is set, in which case the first maxOut bytes are the result.
Result<Bytes> InflateZlib(ByteView encoded, std::uint64_t maxOut, bool stopAtMax) {
  if (encoded.size() < 2) return Error("unexpected EOF");
  const unsigned cmf = encoded[0], flg = encoded[1];
  // The low half of the first byte names the method (8 is deflate), the high half the window size,
  // and both bytes together must divide by 31: 0x78 0x9C is 30876 = 31 * 996.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0) return Error("zlib: invalid header");
  // This flag says that a preset dictionary is needed, and there is none to give.
  if (flg & 0x20) return Error("zlib: invalid dictionary");

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return Error("zlib: init failed");
  zs.next_in = const_cast<Bytef*>(encoded.data());
  zs.avail_in = static_cast<uInt>(encoded.size());
  Bytes out;
  std::size_t chunk = encoded.size() * 4 < 65536 ? 65536 : encoded.size() * 4;
  Status status;
  for (;;) {
    if (out.size() >= maxOut) {
      if (!stopAtMax) status = common::LimitError("decoded stream size");
      break;
    }
    std::size_t room = chunk;
    // The one extra byte reveals an overrun. With maxOut 100, room is 101: a stream of 100 bytes
    // ends with space left, a longer one reaches 101 and fails below.
    if (room > maxOut - out.size()) room = static_cast<std::size_t>(maxOut - out.size()) + 1;
    std::size_t old = out.size();
    out.resize(old + room);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(room);
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Cuts the buffer back to what inflate really wrote, so a damaged stream leaves no zero
    // padding behind.
    out.resize(old + (room - zs.avail_out));
    if (stopAtMax && out.size() >= maxOut) {
      out.resize(static_cast<std::size_t>(maxOut));
      break;
    }
    if (out.size() > maxOut) {
      status = common::LimitError("decoded stream size");
      break;
    }
    // Damage or a cut-off stream ends the data without an error: the readable beginning counts.
    if (rc == Z_STREAM_END || rc != Z_OK) break;
    // All input is used up and there was still room for output, so another call would bring
    // nothing more.
    if (zs.avail_in == 0 && zs.avail_out != 0) break;
    if (chunk < (std::size_t{1} << 24)) chunk *= 2;
  }
  // The loop leaves by break rather than return so that zlib's memory is released on each way out.
  inflateEnd(&zs);
  if (!status) return status.error();
  return out;
}

std::shared_ptr<FlateEncoder> NewFlateEncoder() { return std::make_shared<FlateEncoder>(); }

// Parameters from the caller come before the stream's own DecodeParms, which may be a dictionary
// or an array of exactly one entry. A null entry leaves the encoder at its defaults.
Result<std::shared_ptr<FlateEncoder>> newFlateEncoderFromStream(const PdfObjectStream* streamObj,
                                                                 const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  auto enc = NewFlateEncoder();
  if (streamObj == nullptr || !streamObj->Dict) return enc;
  std::shared_ptr<PdfObjectDictionary> dp = decodeParams;
  if (!dp) {
    PdfObjectPtr obj = TraceToDirectObject(streamObj->Dict->Get("DecodeParms"));
    if (auto d = As<PdfObjectDictionary>(obj)) {
      dp = d;
    } else if (auto a = As<PdfObjectArray>(obj)) {
      if (a->vec.size() != 1) {
        Log.Debug("Error: DecodeParms array length != 1 ({})", a->vec.size());
        return ErrRangeError;
      }
      dp = As<PdfObjectDictionary>(TraceToDirectObject(a->vec[0]));
    } else if (obj && obj->Kind() != PdfObjectKind::Null) {
      Log.Debug("Error: DecodeParms not a dictionary ({})", "wrong kind");
      return Error("invalid DecodeParms");
    }
  }
  if (dp) {
    Log.Trace("decode params: {}", *dp);
    PredictorParams p;
    if (auto st = readPredictorParams(*dp, p, true); !st) return st.error();
    setPredictorFields(*enc, p);
  }
  return enc;
}

Result<std::shared_ptr<StreamEncoder>> newFlateEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  return AsStreamEncoder(newFlateEncoderFromStream(streamObj, decodeParams));
}

Result<Bytes> FlateEncoder::DecodeBytes(ByteView encoded) const {
  Log.Trace("FlateDecode bytes");
  // InflateZlib refuses fewer than two bytes, so an empty stream is answered here as empty data.
  if (encoded.empty()) {
    Log.Debug("ERROR: empty Flate encoded buffer. Returning empty byte slice.");
    return Bytes{};
  }
  auto r = InflateZlib(encoded, limits().maxStreamDecodedBytes);
  if (!r) {
    Log.Debug("Decoding error {}\n", r.error().message());
    Log.Debug("Stream ({}) {}", encoded.size(), "bytes");
  }
  return r;
}

Result<Bytes> FlateEncoder::postDecodePredict(Bytes outData) const {
  // The core:: prefix is needed, because the member's name hides the free function of the same
  // name.
  return core::postDecodePredict(std::move(outData), Predictor, Columns, Colors);
}

Result<Bytes> FlateEncoder::DecodeStream(const PdfObjectStream& s) const {
  Log.Trace("FlateDecode stream");
  Log.Trace("Predictor: {}", Predictor);
  // Tested before inflating, so an unsupported depth costs no decompression.
  if (BitsPerComponent != 8) return Error(fmt::format("invalid BitsPerComponent={} (only 8 supported)", BitsPerComponent));
  auto out = DecodeBytes(s.Stream);
  if (!out) return out.error();
  return postDecodePredict(std::move(out).value());
}

Result<Bytes> FlateEncoder::DecodeStreamPrefix(const PdfObjectStream& s, std::uint64_t maxBytes) const {
  // A predictor needs whole rows; those streams take the general road.
  if (Predictor != 1 || maxBytes >= limits().maxStreamDecodedBytes || s.Stream.empty()) {
    return StreamEncoder::DecodeStreamPrefix(s, maxBytes);
  }
  // Gives at most maxBytes bytes and counts reaching that number as success.
  return InflateZlib(s.Stream, maxBytes, true);
}

Result<Bytes> FlateEncoder::EncodeBytes(ByteView data) const {
  if (Predictor == 1) return deflateAll(data);
  if (Predictor == 11) {
    // The test for Columns below 1 comes first, since the remainder by 0 would be undefined.
    if (Columns < 1 || data.size() % static_cast<std::uint64_t>(Columns) != 0) {
      Log.Error("Invalid row length");
      return Error("invalid row length");
    }
    const auto cols = static_cast<std::size_t>(Columns);
    Bytes rows;
    rows.reserve(data.size() + data.size() / cols);
    for (std::size_t start = 0; start < data.size(); start += cols) {
      // Each row starts with the PNG filter type 1 (Sub), followed by differences to the byte on
      // the left modulo 256. With Columns 3, the row 10 12 11 becomes 1 10 2 255.
      rows.push_back(1);
      rows.push_back(data[start]);
      for (std::size_t j = 1; j < cols; ++j) {
        rows.push_back(static_cast<std::uint8_t>(data[start + j] - data[start + j - 1]));
      }
    }
    return deflateAll(rows);
  }
  Log.Debug("Encoding error: FlateEncoder Predictor = 1, 11 only supported");
  return ErrUnsupportedEncodingParameters;
}

PdfObjectPtr FlateEncoder::MakeDecodeParams() const { return predictorDecodeParams(predictorFieldsOf(*this)); }

std::shared_ptr<PdfObjectDictionary> FlateEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName(GetFilterName()));
  if (auto p = MakeDecodeParams()) d->Set("DecodeParms", p);
  return d;
}

void FlateEncoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  if (!params) return;
  // Starts from the current fields, so whatever updatePredictorParams leaves alone keeps its
  // value.
  PredictorParams p = predictorFieldsOf(*this);
  updatePredictorParams(*params, p);
  setPredictorFields(*this, p);
}

}  // namespace doriziveze::core
