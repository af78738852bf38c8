/*
 * Chooses the encoder for a stream from its /Filter entry, runs it, and implements the filter
 * chain. DecodeStream and DecodeStreamPrefix both go through decodeChecked, which asks
 * NewEncoderFromStream for an encoder, decodes, then applies the size limit and the document's
 * byte budget. A single filter comes from a name table, while two or more become a MultiEncoder
 * whose members decode first to last and encode last to first. Encoders hold a pointer to the
 * limits, set while they are selected and before any decoding.
 */
#include "doriziveze/core/stream_encoder.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/core/parser.h"

namespace doriziveze::core {

using common::Log;

Error FilterNotAvailable(std::string_view filterName) {
  return Error(ErrFilterNotAvailable, fmt::format("{} ({})", ErrFilterNotAvailable.text, filterName));
}

std::shared_ptr<RawEncoder> NewRawEncoder() { return std::make_shared<RawEncoder>(); }
std::shared_ptr<MultiEncoder> NewMultiEncoder() { return std::make_shared<MultiEncoder>(); }

// SetLimits stores only the address of what this returns, so that Limits object must outlive the
// encoder.
const Limits& LimitsFor(const PdfObjectStream& streamObj) {
  return streamObj.parser ? streamObj.parser->limits() : Limits::Default();
}

namespace {

// The single-filter table: exact, case-sensitive names; "A85" is the one short name here.
Result<std::shared_ptr<StreamEncoder>> encoderByName(const std::string& name, const PdfObjectStream& s) {
  // nullptr stands where newMultiEncoderFromStream passes a member's own decode parameters, or the
  // chain itself for DCT.
  if (name == "FlateDecode") return newFlateEncoderFromStreamHook(&s, nullptr);
  if (name == "LZWDecode") return newLZWEncoderFromStreamHook(&s, nullptr);
  if (name == "DCTDecode") return newDCTEncoderFromStreamHook(&s, nullptr);
  if (name == "JPXDecode") return newJPXEncoderHook();
  if (name == "JBIG2Decode") return newJBIG2DecoderFromStreamHook(&s, nullptr);
  if (name == "ASCII85Decode" || name == "A85") return newASCII85EncoderHook();
  if (name == "ASCIIHexDecode") return newASCIIHexEncoderHook();
  if (name == "CCITTFaxDecode") return newCCITTFaxEncoderFromStreamHook(&s, nullptr);
  if (name == "RunLengthDecode") return newRunLengthEncoderHook();
  Log.Debug("ERROR: Unsupported encoding method!");
  return Error(fmt::format("unsupported encoding method ({})", name));
}

}  // namespace

Result<std::shared_ptr<StreamEncoder>> NewEncoderFromStream(const PdfObjectStream& streamObj) {
  const Limits& limits = LimitsFor(streamObj);
  // Errors pass through unchanged, and the limits are set only on a non-null encoder. Every
  // successful return below goes through this, so no encoder leaves with just the default limits
  // by accident.
  auto withLimits = [&limits](Result<std::shared_ptr<StreamEncoder>> r) -> Result<std::shared_ptr<StreamEncoder>> {
    if (r && *r) (*r)->SetLimits(limits);
    return r;
  };
  if (!streamObj.Dict) return withLimits(std::shared_ptr<StreamEncoder>(NewRawEncoder()));
  PdfObjectPtr filter = TraceToDirectObject(streamObj.Dict->Get("Filter"));
  // A missing or null /Filter means the stored bytes are already the data.
  if (!filter || filter->Kind() == PdfObjectKind::Null) {
    return withLimits(std::shared_ptr<StreamEncoder>(NewRawEncoder()));
  }
  std::string name;
  if (auto n = As<PdfObjectName>(filter)) {
    name = n->val;
  } else if (auto arr = As<PdfObjectArray>(filter)) {
    if (arr->vec.empty()) return withLimits(std::shared_ptr<StreamEncoder>(NewRawEncoder()));
    // An array of one name is treated like a plain name, so it has the whole single-filter table.
    // [/A85] is accepted here, while [/A85 /FlateDecode] goes to the chain builder, which does not
    // know the short name and returns an error.
    if (arr->vec.size() >= 2) {
      auto multi = newMultiEncoderFromStream(streamObj);
      if (!multi) {
        Log.Error("Failed creating multi encoder: {}", multi.error().message());
        return multi.error();
      }
      Log.Trace("Multi enc: {}\n", (*multi)->GetFilterName());
      return withLimits(std::shared_ptr<StreamEncoder>(std::move(multi).value()));
    }
    auto member = As<PdfObjectName>(arr->vec[0]);
    if (!member) return Error("filter array member not a Name object");
    name = member->val;
  } else {
    return Error("filter not a Name or Array object");
  }
  return withLimits(encoderByName(name, streamObj));
}

Result<std::shared_ptr<MultiEncoder>> newMultiEncoderFromStream(const PdfObjectStream& streamObj) {
  auto mencoder = NewMultiEncoder();
  // Set before anything else, because the filter count check and each member take their limits
  // from the chain.
  mencoder->SetLimits(LimitsFor(streamObj));
  if (!streamObj.Dict) return mencoder;
  const auto& dict = *streamObj.Dict;

  std::shared_ptr<PdfObjectDictionary> decodeParams;
  std::vector<PdfObjectPtr> decodeParamsArray;
  PdfObjectPtr obj = dict.Get("DecodeParms");
  // One dictionary is shared by all filters; an array gives each filter the element at its own
  // index.
  if (auto d = As<PdfObjectDictionary>(obj)) {
    decodeParams = d;
  } else if (auto a = As<PdfObjectArray>(obj)) {
    for (const auto& e : a->vec) {
      auto ed = As<PdfObjectDictionary>(TraceToDirectObject(e));
      // An element that is not a dictionary, such as null, becomes an empty one instead of being
      // dropped, so later elements stay lined up with their filters.
      decodeParamsArray.push_back(ed ? PdfObjectPtr(ed) : PdfObjectPtr(MakeDict()));
    }
  }

  PdfObjectPtr fobj = dict.Get("Filter");
  if (!fobj) return Error("filter missing");
  auto array = As<PdfObjectArray>(fobj);
  if (!array) return Error("multi filter can only be made from array");
  // Bounds the chain before any member is built, since each filter in it would add another
  // decoding pass.
  if (array->vec.size() > static_cast<std::size_t>(mencoder->limits().maxFiltersPerStream)) {
    return common::LimitError("filters in one stream");
  }

  for (std::size_t idx = 0; idx < array->vec.size(); ++idx) {
    auto name = As<PdfObjectName>(array->vec[idx]);
    if (!name) return Error("multi filter array element not a name");
    std::shared_ptr<PdfObjectDictionary> dp;
    if (decodeParams) {
      dp = decodeParams;
    } else if (!decodeParamsArray.empty()) {
      // A parameter array shorter than /Filter is refused; surplus elements at its end are
      // ignored.
      if (idx >= decodeParamsArray.size()) return Error("missing elements in decode params array");
      dp = As<PdfObjectDictionary>(decodeParamsArray[idx]);
    }
    Log.Trace("Next name: {}, dp: {}, dParams: {}", name->val, dp ? dp->String() : "none",
              decodeParams ? decodeParams->String() : "none");
    // Starts as a success holding a null pointer; every branch below either replaces it or
    // returns.
    Result<std::shared_ptr<StreamEncoder>> member = std::shared_ptr<StreamEncoder>();
    const std::string& n = name->val;
    if (n == "FlateDecode") {
      member = newFlateEncoderFromStreamHook(&streamObj, dp);
    } else if (n == "LZWDecode") {
      member = newLZWEncoderFromStreamHook(&streamObj, dp);
    } else if (n == "ASCIIHexDecode") {
      member = newASCIIHexEncoderHook();
    } else if (n == "ASCII85Decode") {
      member = newASCII85EncoderHook();
    } else if (n == "DCTDecode") {
      // The DCT hook gets the chain itself, which at this point holds the filters in front of it.
      member = newDCTEncoderFromStreamHook(&streamObj, mencoder.get());
      if (member) Log.Trace("Added DCT encoder...");
    } else {
      Log.Error("Unsupported filter {}", n);
      return Error("invalid filter in multi filter array");
    }
    if (!member) return member.error();
    (*member)->SetLimits(mencoder->limits());
    mencoder->AddEncoder(std::move(member).value());
  }
  return mencoder;
}

namespace {

// Decodes through the stream's encoder (`maxBytes` set: only the head), then checks the size
// and counts the bytes against the document's budget.
Result<Bytes> decodeChecked(const PdfObjectStream& streamObj, const std::uint64_t* maxBytes) {
  Log.Trace("Decode stream");
  auto enc = NewEncoderFromStream(streamObj);
  if (!enc) {
    Log.Debug("ERROR: Stream decoding failed: {}", enc.error().message());
    return enc.error();
  }
  Log.Trace("Encoder: {}\n", (*enc)->GetFilterName());
  // A null maxBytes asks for the whole stream; otherwise only the head is wanted.
  auto out = maxBytes ? (*enc)->DecodeStreamPrefix(streamObj, *maxBytes) : (*enc)->DecodeStream(streamObj);
  if (!out) {
    Log.Debug("ERROR: Stream decoding failed: {}", out.error().message());
    return out.error();
  }
  // The limit is checked again on the finished result, so it also holds for an encoder that did
  // not enforce it while decoding.
  if (auto st = common::CheckLimit(out->size(), LimitsFor(streamObj).maxStreamDecodedBytes, "decoded stream size"); !st) {
    return st.error();
  }
  // A prefix is charged by the bytes it returned. A stream without a parser has no budget and runs
  // under the default limits.
  if (streamObj.parser) {
    if (auto st = streamObj.parser->chargeDecodedBytes(out->size()); !st) return st.error();
  }
  return out;
}

}  // namespace

// The fallback for filters that cannot stop early: it decodes everything and cuts the result. With
// 5000 decoded bytes and maxBytes 100, all 5000 are produced and 100 returned, and an error beyond
// byte 100 still fails the call.
Result<Bytes> StreamEncoder::DecodeStreamPrefix(const PdfObjectStream& streamObj, std::uint64_t maxBytes) const {
  auto out = DecodeStream(streamObj);
  if (out && out->size() > maxBytes) out->resize(static_cast<std::size_t>(maxBytes));
  return out;
}

Result<Bytes> DecodeStream(const PdfObjectStream& streamObj) { return decodeChecked(streamObj, nullptr); }

Result<Bytes> DecodeStreamPrefix(const PdfObjectStream& streamObj, std::uint64_t maxBytes) {
  // The address of the parameter is enough, as decodeChecked uses it only during this call.
  return decodeChecked(streamObj, &maxBytes);
}

std::shared_ptr<PdfObjectArray> MultiEncoder::GetFilterArray() const {
  auto a = MakeArray();
  for (const auto& e : encoders) a->Append(MakeName(e->GetFilterName()));
  return a;
}

// Each member's output is the next one's input, and the first failure ends the chain. An empty
// chain returns a copy of its input.
Result<Bytes> MultiEncoder::DecodeBytes(ByteView encoded) const {
  Bytes data = encoded.ToBytes();
  for (const auto& e : encoders) {
    Log.Trace("Multi Encoder Decode: Applying Filter: {} {}", e->GetFilterName(), e->GetFilterName());
    auto r = e->DecodeBytes(data);
    if (!r) return r.error();
    data = std::move(r).value();
  }
  return data;
}

Result<Bytes> MultiEncoder::DecodeStream(const PdfObjectStream& s) const { return DecodeBytes(s.Stream); }

Result<Bytes> MultiEncoder::EncodeBytes(ByteView data) const {
  Bytes out = data.ToBytes();
  // Runs backwards so that decoding can run forwards: for [ASCII85Decode FlateDecode] the data is
  // deflated first and the result written as ASCII85.
  for (auto it = encoders.rbegin(); it != encoders.rend(); ++it) {
    auto r = (*it)->EncodeBytes(out);
    if (!r) return r.error();
    out = std::move(r).value();
  }
  return out;
}

std::string MultiEncoder::GetFilterName() const {
  std::string name;
  for (std::size_t i = 0; i < encoders.size(); ++i) {
    if (i > 0) name += ' ';
    name += encoders[i]->GetFilterName();
  }
  return name;
}

// The shape follows GetFilterArray's order: nothing for an empty chain, the member's own value for
// one, and an array for more.
PdfObjectPtr MultiEncoder::MakeDecodeParams() const {
  if (encoders.empty()) return nullptr;
  if (encoders.size() == 1) return encoders[0]->MakeDecodeParams();
  auto arr = MakeArray();
  for (const auto& e : encoders) {
    PdfObjectPtr p = e->MakeDecodeParams();
    // A null holds the place of a member without parameters, so the indexes still match /Filter.
    arr->Append(p ? p : PdfObjectPtr(MakeNull()));
  }
  return arr;
}

std::shared_ptr<PdfObjectDictionary> MultiEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", GetFilterArray());
  for (const auto& e : encoders) {
    auto md = e->MakeStreamDict();
    if (!md) continue;
    for (const auto& k : md->keys) {
      // These two describe one member alone; the chain writes its own combined values. The
      // members' other keys are copied in chain order.
      if (k == "Filter" || k == "DecodeParms") continue;
      d->Set(k, md->Get(k));
    }
  }
  if (auto p = MakeDecodeParams()) d->Set("DecodeParms", p);
  return d;
}

// Every member gets the same dictionary and picks out what concerns it.
void MultiEncoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  for (const auto& e : encoders) e->UpdateParams(params);
}

}  // namespace doriziveze::core
