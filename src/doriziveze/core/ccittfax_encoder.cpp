/*
 * Turns a stream's fax parameters into settings for the fax codec and back into dictionaries.
 * readParams fills the encoder's fields, either from /DecodeParms for a new encoder or as an
 * update of an existing one. Decoding and encoding then check Columns and copy the fields into a
 * codec made for that one call. Decoding has a second step, which packs the decoded rows into
 * bits.
 */
#include "doriziveze/core/ccittfax_encoder.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/internal/ccittfax/encoder.h"

namespace doriziveze::core {
namespace {

using common::Log;

// Absent and non-numeric entries both give nothing, so readParams treats a malformed value like a
// missing one.
std::optional<std::int64_t> numberOf(const PdfObjectPtr& obj) {
  if (!obj) return std::nullopt;
  auto n = GetNumberAsInt64(obj);
  if (!n) return std::nullopt;
  return *n;
}

// A number above 0 is true; else a boolean; else nothing.
std::optional<bool> flagOf(const PdfObjectPtr& obj) {
  // The number is tried first, so 0 gives a definite false rather than nothing, and readParams
  // does not fall back to a default.
  if (auto n = numberOf(obj)) return *n > 0;
  if (auto b = As<PdfObjectBool>(TraceToDirectObject(obj))) return b->val;
  return std::nullopt;
}

// BlackIs1 from /Decode: [1 0] inverts; fewer than two integers say nothing.
bool blackIs1FromDecode(const PdfObjectDictionary& d) {
  auto a = As<PdfObjectArray>(TraceToDirectObject(d.Get("Decode")));
  if (!a || a->vec.size() < 2) return false;
  std::vector<std::int64_t> v;
  for (const auto& o : a->vec) {
    auto i = As<PdfObjectInteger>(TraceToDirectObject(o));
    // One entry that is not an integer object rejects the whole array, even past the first two:
    // [1.0 0] gives false.
    if (!i) return false;
    v.push_back(i->val);
  }
  return v[0] == 1 && v[1] == 0;
}

// With update false, missing entries other than K, Rows and DamagedRowsBeforeError are set to
// their defaults. With update true, missing entries keep the encoder's values, and the image's
// Width and Height stand in for Columns and Rows. A dictionary with only Width 2480 thus gives
// Columns 2480 on update, but 1728 otherwise.
void readParams(CCITTFaxEncoder& e, const PdfObjectDictionary& d, bool update) {
  if (auto k = numberOf(d.Get("K"))) e.K = *k;
  if (auto c = numberOf(d.Get("Columns"))) {
    e.Columns = *c;
  } else if (auto w = update ? numberOf(d.Get("Width")) : std::nullopt) {
    e.Columns = *w;
  } else if (!update) {
    e.Columns = 1728;
  }
  // An explicit BlackIs1 wins over Decode. On update, a Decode entry that is not an inversion,
  // such as [0 1], sets the flag back to false; with neither entry the flag stays.
  if (auto b = flagOf(d.Get("BlackIs1"))) {
    e.BlackIs1 = *b;
  } else if (!update || d.Get("Decode")) {
    e.BlackIs1 = blackIs1FromDecode(d);
  }
  // The condition tests whether a value was found, not whether it is true, so an explicit false
  // also overwrites the field.
  if (auto b = flagOf(d.Get("EncodedByteAlign")); b || !update) e.EncodedByteAlign = b.value_or(false);
  if (auto b = flagOf(d.Get("EndOfLine")); b || !update) e.EndOfLine = b.value_or(false);
  if (auto r = numberOf(d.Get("Rows"))) {
    e.Rows = *r;
  } else if (auto hgt = update ? numberOf(d.Get("Height")) : std::nullopt) {
    e.Rows = *hgt;
  }
  if (auto b = flagOf(d.Get("EndOfBlock"))) {
    e.EndOfBlock = *b;
  } else if (!update) {
    e.EndOfBlock = true;
  }
  if (auto n = numberOf(d.Get("DamagedRowsBeforeError"))) e.DamagedRowsBeforeError = *n;
}

// Saturates instead of truncating, which matters for the sign of K: -4294967296 cut to 32 bits
// would be 0 and select another coding scheme, while the clamped value stays negative.
int clampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

internal::ccittfax::Encoder codecOf(const CCITTFaxEncoder& e) {
  internal::ccittfax::Encoder c;
  c.K = clampToInt(e.K);
  c.EndOfLine = e.EndOfLine;
  c.EncodedByteAlign = e.EncodedByteAlign;
  c.Columns = clampToInt(e.Columns);
  c.Rows = clampToInt(e.Rows);
  c.EndOfBlock = e.EndOfBlock;
  c.BlackIs1 = e.BlackIs1;
  c.DamagedRowsBeforeError = clampToInt(e.DamagedRowsBeforeError);
  return c;
}

}  // namespace

std::shared_ptr<CCITTFaxEncoder> NewCCITTFaxEncoder() { return std::make_shared<CCITTFaxEncoder>(); }

Result<std::shared_ptr<CCITTFaxEncoder>> newCCITTFaxEncoderFromStream(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  auto enc = NewCCITTFaxEncoder();
  // Without a stream dictionary the defaults are returned before decodeParams is looked at.
  if (streamObj == nullptr || !streamObj->Dict) return enc;
  std::shared_ptr<PdfObjectDictionary> dp = decodeParams;
  if (!dp) {
    PdfObjectPtr obj = TraceToDirectObject(streamObj->Dict->Get("DecodeParms"));
    // No parameters, or null ones, mean the defaults.
    if (!obj || IsNullObject(obj)) return enc;
    if (auto d = As<PdfObjectDictionary>(obj)) {
      dp = d;
    } else if (auto a = As<PdfObjectArray>(obj)) {
      // Only a one-element array can be matched to this filter without knowing its place in a
      // chain. An empty or longer array, or a single element that is not a dictionary, leaves dp
      // null and ends in the error below.
      if (a->vec.size() == 1) {
        PdfObjectPtr el = TraceToDirectObject(a->vec[0]);
        if (!el || IsNullObject(el)) return enc;
        dp = As<PdfObjectDictionary>(el);
      }
      if (!dp) {
        Log.Error("DecodeParms not specified {}", obj->String());
        return Error("invalid DecodeParms");
      }
    } else {
      Log.Error("DecodeParms not a dictionary {}", obj->String());
      return Error("invalid DecodeParms");
    }
  }
  readParams(*enc, *dp, false);
  Log.Trace("decode params: {}", dp->String());
  return enc;
}

Result<std::shared_ptr<StreamEncoder>> newCCITTFaxEncoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  return AsStreamEncoder(newCCITTFaxEncoderFromStream(streamObj, decodeParams));
}

Result<Bytes> CCITTFaxEncoder::DecodeBytes(ByteView encoded) const {
  // Later steps rely on this range: Columns is a divisor below, and clampToInt passes it on
  // unchanged.
  if (Columns < 1 || Columns > INT_MAX) return Error("invalid Columns");
  if (static_cast<std::uint64_t>(Columns) > limits().maxImagePixels) return common::LimitError("fax image pixels");
  const auto codec = codecOf(*this);
  // Damage after the first row keeps the rows before it (a scanned page keeps the text above
  // the damage), made up to /Rows with white rows, so the image keeps its size.
  auto rows = codec.DecodeChanges(std::span<const std::uint8_t>(encoded.data(), encoded.size()),
                                  limits().maxImagePixels, true);
  if (!rows) return rows.error();
  std::size_t minRows = 0;
  if (rows->damage) {
    Log.Debug("ERROR: CCITT fax data damaged after row {}: {}", rows->rows.size(), rows->damage->message());
    // Dividing the limit avoids overflow in Rows * Columns. With Columns 1728 and a limit of
    // 17280000 pixels, up to 10000 rows are padded; above that minRows stays 0 and only the
    // decoded rows are packed.
    if (Rows > 0 && static_cast<std::uint64_t>(Rows) <= limits().maxImagePixels / static_cast<std::uint64_t>(Columns)) {
      minRows = static_cast<std::size_t>(Rows);
    }
  }
  return internal::ccittfax::PackRows(*rows, codec.Columns, BlackIs1, minRows);
}

Result<Bytes> CCITTFaxEncoder::EncodeBytes(ByteView data) const {
  if (Columns < 1 || Columns > INT_MAX) return Error("invalid Columns");
  return codecOf(*this).EncodeSamples(std::span<const std::uint8_t>(data.data(), data.size()));
}

// K and Columns are written even at their defaults, the others only when they differ from them.
// EndOfLine is also dropped for a negative K, and Rows while EndOfBlock is true, so Rows 100 with
// EndOfBlock true does not survive a round trip through the dictionary.
PdfObjectPtr CCITTFaxEncoder::MakeDecodeParams() const {
  auto d = MakeDict();
  d->Set("K", MakeInteger(K));
  d->Set("Columns", MakeInteger(Columns));
  if (BlackIs1) d->Set("BlackIs1", MakeBool(true));
  if (EncodedByteAlign) d->Set("EncodedByteAlign", MakeBool(true));
  if (EndOfLine && K >= 0) d->Set("EndOfLine", MakeBool(true));
  if (Rows != 0 && !EndOfBlock) d->Set("Rows", MakeInteger(Rows));
  if (!EndOfBlock) d->Set("EndOfBlock", MakeBool(false));
  if (DamagedRowsBeforeError != 0) d->Set("DamagedRowsBeforeError", MakeInteger(DamagedRowsBeforeError));
  return d;
}

std::shared_ptr<PdfObjectDictionary> CCITTFaxEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName("CCITTFaxDecode"));
  d->Set("DecodeParms", MakeDecodeParams());
  return d;
}

void CCITTFaxEncoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  // A null dictionary leaves the encoder as it was.
  if (params) readParams(*this, *params, true);
}

}  // namespace doriziveze::core
