/*
 * Decodes JBIG2 data and builds the filter that does so from a stream's dictionary. Construction
 * comes first: a parameter dictionary is chosen, its numbers are copied into a new filter and its
 * globals stream is parsed. The decode calls then hand those globals to the JBIG2 decoder together
 * with the page data, holding the filter's lock for their whole run. Globals that are present but
 * unusable stop construction with an error, while absent ones leave a filter that decodes without
 * them.
 */
#include "doriziveze/core/jbig2_encoder.h"

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"
#include "doriziveze/internal/jbig2/jbig2.h"

namespace doriziveze::core {
namespace {

namespace jb = internal::jbig2;
using common::Log;

// Serves the error text for a /DecodeParms of the wrong type. An absent pointer gives "nil", so
// the caller need not test for it first.
const char* kindName(const PdfObjectPtr& obj) {
  if (!obj) return "nil";
  switch (obj->Kind()) {
    case PdfObjectKind::Null: return "*core.PdfObjectNull";
    case PdfObjectKind::Reference: return "*core.PdfObjectReference";
    case PdfObjectKind::Array: return "*core.PdfObjectArray";
    case PdfObjectKind::Dictionary: return "*core.PdfObjectDictionary";
    case PdfObjectKind::Stream: return "*core.PdfObjectStream";
    case PdfObjectKind::Name: return "*core.PdfObjectName";
    case PdfObjectKind::String: return "*core.PdfObjectString";
    case PdfObjectKind::Integer: return "*core.PdfObjectInteger";
    case PdfObjectKind::Float: return "*core.PdfObjectFloat";
    case PdfObjectKind::Bool: return "*core.PdfObjectBool";
    default: return "*core.PdfObject";
  }
}

}  // namespace

JBIG2Encoder::JBIG2Encoder() : lock_(std::make_unique<std::mutex>()) {}
JBIG2Encoder::~JBIG2Encoder() = default;

Result<std::shared_ptr<jb::Globals>> JBIG2Encoder::DecodeGlobals(ByteView data) {
  return jb::DecodeGlobals(std::span<const std::uint8_t>(data.data(), data.size()));
}

// The lock is taken before the globals are touched and held until return. A filter without globals
// passes a null pointer to the decoder. The size is compared once more on the finished output:
// exactly maxStreamDecodedBytes passes, one byte more is the limit error.
Result<Bytes> JBIG2Encoder::DecodeBytes(ByteView encoded) const {
  jb::decoder::Parameters p;
  p.UnpaddedData = true;
  std::lock_guard<std::mutex> guard(*lock_);
  auto out = jb::DecodeBytes(std::span<const std::uint8_t>(encoded.data(), encoded.size()), p, Globals.get(), limits());
  if (!out.ok()) return out.error();
  if (out->size() > limits().maxStreamDecodedBytes) return common::LimitError("decoded JBIG2 stream (maxStreamDecodedBytes)");
  return std::move(*out);
}

Result<std::vector<internal::imageutil::Image>> JBIG2Encoder::DecodeImages(ByteView data) const {
  jb::decoder::Parameters p;
  p.UnpaddedData = true;
  std::lock_guard<std::mutex> guard(*lock_);
  // Declared outside the branch because the decoder gets its address and the page loop below still
  // works on that decoder's document.
  jb::document::Globals g;
  if (Globals) g = Globals->ToDocumentGlobals();
  // The caller's view is copied into a shared buffer, so the document can hold its input without
  // depending on the caller's memory.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.data(), data.data() + data.size());
  auto d = jb::decoder::Decode(std::move(bytes), p, Globals ? &g : nullptr, limits());
  if (!d.ok()) return jb::errors::Wrap(d.error(), "JBIG2Encoder.DecodeImages", "");
  auto pages = (*d)->PageNumber();
  if (!pages.ok()) return jb::errors::Wrap(pages.error(), "JBIG2Encoder.DecodeImages", "");
  std::vector<internal::imageutil::Image> images;
  // Pages count from 1, so a document of 3 pages is read as 1, 2, 3. The first page that fails
  // ends the call, and the images decoded before it are dropped.
  for (std::int64_t i = 1; i <= *pages; ++i) {
    auto img = (*d)->DecodePageImage(i);
    if (!img.ok()) return jb::errors::Wrapf(img.error(), "JBIG2Encoder.DecodeImages", "page: '{}'", i);
    images.push_back(std::move(*img));
  }
  return images;
}


std::shared_ptr<PdfObjectDictionary> JBIG2Encoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName(GetFilterName()));
  return d;
}

// A key that is missing or not a number leaves its field as it was, so repeated calls add up.
// EncodeBytes relies on these four fields for the layout of its input.
void JBIG2Encoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  if (!params) return;
  if (auto v = GetNumberAsInt64(params->Get("BitsPerComponent"))) BitsPerComponent = *v;
  if (auto v = GetNumberAsInt64(params->Get("Width"))) Width = *v;
  if (auto v = GetNumberAsInt64(params->Get("Height"))) Height = *v;
  if (auto v = GetNumberAsInt64(params->Get("ColorComponents"))) ColorComponents = *v;
}

// A dictionary given by the caller wins, and the stream's own entry is read when there is none.
// With no parameters at all the result is a filter with default fields, not an error.
Result<std::shared_ptr<JBIG2Encoder>> newJBIG2DecoderFromStream(const PdfObjectStream* streamObj,
                                                                const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  auto enc = std::make_shared<JBIG2Encoder>();
  if (streamObj == nullptr || !streamObj->Dict) return enc;
  std::shared_ptr<PdfObjectDictionary> dp = decodeParams;
  if (!dp) {
    // References resolve through the stream's parser, also for a stream looked up alone.
    PdfObjectPtr obj = streamObj->Dict->Get("DecodeParms");
    if (obj) {
      PdfObjectPtr direct = TraceToDirectObject(obj);
      if (auto d = As<PdfObjectDictionary>(direct)) {
        dp = d;
      } else if (auto a = As<PdfObjectArray>(direct)) {
        // A one-element array counts as its single dictionary. An array of another length, or an
        // element that is no dictionary, leaves dp null, and the filter is returned with its
        // defaults.
        if (a->vec.size() == 1) dp = As<PdfObjectDictionary>(TraceToDirectObject(a->vec[0]));
      } else {
        Log.Error("DecodeParams not a dictionary {}", obj->String());
        return jb::errors::Errorf("newJBIG2DecoderFromStream", "invalid DecodeParms type: {}", kindName(direct));
      }
    }
  }
  if (!dp) return enc;
  enc->UpdateParams(dp);
  PdfObjectPtr globals = dp->Get("JBIG2Globals");
  if (!globals) return enc;
  // The globals are optional, but an entry that is present must lead to a stream: page data may
  // refer to segments in it, so going on without them would fail later with a less clear error.
  auto gs = As<PdfObjectStream>(TraceToDirectObject(globals));
  if (!gs) {
    auto err = jb::errors::Error("newJBIG2DecoderFromStream", "jbig2.Globals stream should be an Object Stream");
    Log.Debug("ERROR: {}", err.message());
    return err;
  }
  auto g = JBIG2Encoder::DecodeGlobals(gs->Stream);
  if (!g.ok()) {
    auto err = jb::errors::Wrap(g.error(), "newJBIG2DecoderFromStream", "corrupted jbig2 encoded data");
    Log.Debug("ERROR: {}", err.message());
    return err;
  }
  // Set last, after the parse succeeded, so a returned filter never carries half-read globals.
  enc->Globals = *g;
  return enc;
}

Result<std::shared_ptr<StreamEncoder>> newJBIG2DecoderFromStreamHook(
    const PdfObjectStream* streamObj, const std::shared_ptr<PdfObjectDictionary>& decodeParams) {
  return AsStreamEncoder(newJBIG2DecoderFromStream(streamObj, decodeParams));
}

}  // namespace doriziveze::core
