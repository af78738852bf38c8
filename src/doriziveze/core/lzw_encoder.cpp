/*
 * Decodes and encodes LZW data and ties that coding to an encoder object configured from a
 * stream's decode parameters. Decoding runs the raw bytes through the code table and then hands
 * them to the predictor step; encoding refuses a predictor and writes the late variant. Both
 * directions rebuild the same table from the codes alone, so they must count entries and widen
 * codes at the same moment, or everything after that point is misread.
 */
#include "doriziveze/core/lzw_encoder.h"

#include <array>
#include <unordered_map>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/core/predictor.h"

namespace doriziveze::core {

using common::Log;

namespace {

constexpr int kClear = 256;
constexpr int kEOD = 257;
constexpr int kMaxCodes = 4096;

// The code width after `next` table entries: it grows when next (+1 for the early variant)
// reaches the next power of two, up to 12 bits.
int widthFor(int next, bool early) {
  // With next = 511 the early variant already needs 10 bits (512 >= 1 << 9), while the late one
  // stays at 9 until next is 512.
  int n = next + (early ? 1 : 0);
  int w = 9;
  while (w < 12 && n >= (1 << w)) ++w;
  return w;
}

}  // namespace

Result<Bytes> LZWDecodeBytes(ByteView encoded, bool earlyChange, std::uint64_t maxOut) {
  // Entry i is prefix[i] followed by suffix[i]; first[i] is its first byte, len[i] its length.
  std::array<std::uint16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::uint16_t, kMaxCodes> len{};
  for (std::size_t i = 0; i < 256; ++i) {
    suffix[i] = static_cast<std::uint8_t>(i);
    first[i] = static_cast<std::uint8_t>(i);
    len[i] = 1;
  }
  constexpr std::size_t kNone = SIZE_MAX;
  const auto clearCode = static_cast<std::size_t>(kClear);
  const auto endCode = static_cast<std::size_t>(kEOD);
  const auto maxCodes = static_cast<std::size_t>(kMaxCodes);
  Bytes out;
  std::size_t next = 258;
  int width = 9;
  std::size_t prev = kNone;
  std::uint32_t bits = 0;
  int nbits = 0;
  std::size_t pos = 0;

  auto emit = [&](std::size_t code) -> Status {
    std::size_t n = len[code];
    if (out.size() + n > maxOut) return common::LimitError("decoded stream size");
    std::size_t at = out.size();
    out.resize(at + n);
    // The chain runs from the last byte back to the first, so the new space is filled from its
    // end. The length must stop the walk, since a literal's prefix is 0, itself a valid code.
    for (std::size_t i = n; i-- > 0;) {
      out[at + i] = suffix[code];
      code = prefix[code];
    }
    return {};
  };

  for (;;) {
    while (nbits < width) {
      if (pos >= encoded.size()) return Error("lzw: unexpected EOF");
      // At most 11 bits are on hand here, so 19 after the refill. Used bits are not cleared; the
      // mask below hides them.
      bits = (bits << 8) | encoded[pos++];
      nbits += 8;
    }
    auto code = static_cast<std::size_t>((bits >> (nbits - width)) & ((1u << width) - 1));
    nbits -= width;
    if (code == clearCode) {
      // Same state as at the start, so data that does not open with a clear code decodes too.
      next = 258;
      width = 9;
      prev = kNone;
      continue;
    }
    if (code == endCode) return out;
    if (prev == kNone) {
      // The first code after a clear has no predecessor to extend, so it must be a literal and
      // adds no entry. This keeps the decoder one entry behind the encoder.
      if (code > 255) return Error("lzw: invalid code");
      if (auto st = emit(code); !st) return st.error();
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= maxCodes)) return Error("lzw: invalid code");
    if (next < maxCodes) {
      // A code equal to next names the entry being made now, whose last byte is then the first
      // byte of the previous string: after 97, code 258 becomes "aa" and the output so far "aaa".
      std::uint8_t f = code < next ? first[code] : first[prev];
      if (len[prev] >= 0xFFFF) return Error("lzw: invalid code");
      prefix[next] = static_cast<std::uint16_t>(prev);
      suffix[next] = f;
      first[next] = first[prev];
      len[next] = static_cast<std::uint16_t>(len[prev] + 1);
      ++next;
    }
    // Must follow the table update, since code may be the entry just added.
    if (auto st = emit(code); !st) return st.error();
    prev = code;
    width = widthFor(static_cast<int>(next), earlyChange);
  }
}

// Greedy coding: prefix is the code of the longest known string so far, written out once the next
// byte makes a string the table lacks. Empty input gives clear and end, the bytes 80 40 40 in hex.
Bytes LZWEncodeLate(ByteView data) {
  Bytes out;
  std::uint32_t bits = 0;
  int nbits = 0;
  auto put = [&](int code, int width) {
    bits = (bits << width) | static_cast<std::uint32_t>(code);
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<std::uint8_t>(bits >> (nbits - 8)));
      nbits -= 8;
    }
    bits &= (1u << nbits) - 1;
  };
  std::unordered_map<std::uint32_t, int> table;
  int next = 258;
  int emitted = 0;  // codes since the last clear
  // The decoder has next = 258 + emitted - 1 entries when it reads the next code.
  auto width = [&]() { return emitted == 0 ? 9 : widthFor(257 + emitted, false); };
  put(kClear, 9);
  int prefix = -1;
  for (std::uint8_t b : data) {
    if (prefix == -1) {
      prefix = b;
      continue;
    }
    std::uint32_t key = (static_cast<std::uint32_t>(prefix) << 8) | b;
    auto it = table.find(key);
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    // With emitted = 255 the decoder has next = 257 + 255 = 512, so this code takes 10 bits.
    put(prefix, width());
    ++emitted;
    table.emplace(key, next++);
    prefix = b;
    // The table is full. The pending byte goes out as a literal before the clear, and prefix = -1
    // lets the next byte begin a new string.
    if (next == kMaxCodes) {
      put(prefix, width());
      ++emitted;
      put(kClear, width());
      table.clear();
      next = 258;
      emitted = 0;
      prefix = -1;
    }
  }
  if (prefix != -1) {
    put(prefix, width());
    // Counted so that the end code gets the width the decoder expects.
    ++emitted;
  }
  put(kEOD, width());
  if (nbits > 0) out.push_back(static_cast<std::uint8_t>(bits << (8 - nbits)));
  return out;
}

std::shared_ptr<LZWEncoder> NewLZWEncoder() { return std::make_shared<LZWEncoder>(); }

Result<std::shared_ptr<LZWEncoder>> newLZWEncoderFromStream(const PdfObjectStream* streamObj,
                                                             const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  auto enc = NewLZWEncoder();
  // Without a stream dictionary the defaults stand, even if decodeParams was passed.
  if (streamObj == nullptr || !streamObj->Dict) return enc;
  std::shared_ptr<PdfObjectDictionary> dp = decodeParams;
  if (!dp) {
    PdfObjectPtr obj = streamObj->Dict->Get("DecodeParms");
    if (obj) {
      obj = TraceToDirectObject(obj);
      if (auto d = As<PdfObjectDictionary>(obj)) {
        dp = d;
      } else if (auto a = As<PdfObjectArray>(obj); a && a->vec.size() == 1 &&
                                                   As<PdfObjectDictionary>(TraceToDirectObject(a->vec[0]))) {
        // An array holding one dictionary counts as that dictionary; an empty or longer array is
        // refused below.
        dp = As<PdfObjectDictionary>(TraceToDirectObject(a->vec[0]));
      } else {
        Log.Error("DecodeParms not a dictionary {}", obj ? obj->String() : "nil");
        return Error("invalid DecodeParms");
      }
    }
  }
  if (dp) {
    if (PdfObjectPtr ec = dp->Get("EarlyChange")) {
      auto n = As<PdfObjectInteger>(ec);
      if (!n) {
        Log.Debug("Error: EarlyChange specified but not numeric ({})", "non-integer");
        return Error("invalid EarlyChange");
      }
      if (n->val != 0 && n->val != 1) return Error("invalid EarlyChange value (not 0 or 1)");
      enc->EarlyChange = n->val;
    }
    PredictorParams p;
    if (auto st = readPredictorParams(*dp, p, false); !st) return st.error();
    setPredictorFields(*enc, p);
    Log.Trace("decode params: {}", *dp);
  }
  return enc;
}

Result<std::shared_ptr<StreamEncoder>> newLZWEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  return AsStreamEncoder(newLZWEncoderFromStream(streamObj, decodeParams));
}

Result<Bytes> LZWEncoder::DecodeBytes(ByteView encoded) const {
  return LZWDecodeBytes(encoded, EarlyChange == 1, limits().maxStreamDecodedBytes);
}

Result<Bytes> LZWEncoder::DecodeStream(const PdfObjectStream& s) const {
  Log.Trace("LZW Decoding");
  Log.Trace("Predictor: {}", Predictor);
  auto out = DecodeBytes(s.Stream);
  if (!out) return out.error();
  Log.Trace(" IN: ({}) ...", s.Stream.size());
  Log.Trace("OUT: ({}) ...", out->size());
  return postDecodePredict(std::move(out).value(), Predictor, Columns, Colors);
}

Result<Bytes> LZWEncoder::EncodeBytes(ByteView data) const {
  if (Predictor != 1) return Error("LZW Predictor = 1 only supported yet");
  // EarlyChange starts at 1, so it has to be set to 0 before encoding succeeds.
  if (EarlyChange == 1) return Error("LZW Early Change = 0 only supported yet");
  return LZWEncodeLate(data);
}

PdfObjectPtr LZWEncoder::MakeDecodeParams() const {
  auto d = predictorDecodeParams(predictorFieldsOf(*this));
  if (!d) d = MakeDict();
  // Written for both variants, because a missing EarlyChange is read as 1.
  d->Set("EarlyChange", MakeInteger(EarlyChange));
  return d;
}

std::shared_ptr<PdfObjectDictionary> LZWEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName(GetFilterName()));
  d->Set("DecodeParms", MakeDecodeParams());
  return d;
}

void LZWEncoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  if (!params) return;
  PredictorParams p = predictorFieldsOf(*this);
  updatePredictorParams(*params, p);
  setPredictorFields(*this, p);
  if (auto v = GetNumberAsInt64(params->Get("EarlyChange"))) EarlyChange = *v;
}

}  // namespace doriziveze::core
