// ICCBased: the profile is kept, never interpreted. Conversions go through the alternate
// space, or the device space of N components when the stream names none.
#include "doriziveze/common/logger.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/colorspace_internal.h"

namespace doriziveze::model {

using common::Log;
using core::PdfObjectPtr;

// Loads an ICC profile stream with its N, Range, Alternate and Metadata entries and writes them
// back. Colours and images are handed unchanged to the space that converter picks, so the
// component checks and the kind of colour returned are those of that space. GetData decodes the
// profile on first need and caches the bytes, and ToPdfObject calls it before it replaces the
// stream's dictionary. A space built from a component count alone gets a Range of 0 to 1 for each
// component and no stream.
std::shared_ptr<PdfColorspaceICCBased> NewPdfColorspaceICCBased(int n) {
  auto cs = std::make_shared<PdfColorspaceICCBased>();
  cs->N = n;
  for (int i = 0; i < n; ++i) cs->Range.insert(cs->Range.end(), {0, 1});
  return cs;
}

Result<std::shared_ptr<PdfColorspaceICCBased>> newPdfColorspaceICCBasedFromPdfObject(const PdfObjectPtr& obj,
                                                                                     colorLoadContext& ctx) {
  auto cs = std::make_shared<PdfColorspaceICCBased>();
  if (auto io = core::As<core::PdfIndirectObject>(obj)) cs->container = io;
  auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(obj));
  if (!arr) return Error("type error");
  if (arr->Len() != 2) return Error("invalid ICCBased colorspace");
  auto name = core::As<core::PdfObjectName>(core::TraceToDirectObject(arr->Get(0)));
  if (!name) return Error("ICCBased name not a Name object");
  if (name->val != "ICCBased") return Error("not an ICCBased colorspace");
  auto [stream, isStream] = core::GetStream(arr->Get(1));
  // The entries read below come from the stream's dictionary, so a stream without one is refused
  // here.
  if (!isStream || !stream->Dict) {
    Log.Error("ICCBased not pointing to stream: {}", TypeName(core::ResolveReference(arr->Get(1))));
    return Error("ICCBased stream invalid");
  }
  auto n = core::As<core::PdfObjectInteger>(stream->Get("N"));
  if (!n) return Error("ICCBased missing N from stream dict");
  // N fixes the length of Range and picks the device space when there is no Alternate; converter
  // has a case for just these three counts.
  if (n->val != 1 && n->val != 3 && n->val != 4) return Error("ICCBased colorspace invalid N (not 1,3,4)");
  cs->N = static_cast<int>(n->val);
  if (auto alt = stream->Get("Alternate")) {
    // A broken Alternate fails the whole load. The device space of N steps in only when the key is
    // absent.
    auto a = NewPdfColorspaceFromPdfObject(alt, ctx);
    if (!a) return a.error();
    cs->Alternate = std::move(*a);
  }
  if (auto r = stream->Get("Range")) {
    auto ra = core::As<core::PdfObjectArray>(core::TraceToDirectObject(r));
    if (!ra) return Error("ICCBased Range not an array");
    // Each component has a lower and an upper limit, so N = 3 needs 6 numbers.
    if (ra->Len() != 2 * cs->N) return Error("ICCBased Range wrong number of elements");
    auto vals = ra->GetAsFloat64Slice();
    if (!vals) return vals.error();
    cs->Range = std::move(*vals);
  } else {
    for (int i = 0; i < cs->N; ++i) cs->Range.insert(cs->Range.end(), {0, 1});
  }
  if (auto m = stream->Get("Metadata")) {
    cs->Metadata = core::As<core::PdfObjectStream>(m);
    if (!cs->Metadata) return Error("ICCBased Metadata not a stream");
  }
  // The profile stays encoded: pages that all name one large profile would otherwise spend
  // the document's decoding budget on it, one decode per load.
  cs->stream = stream;
  return cs;
}

Result<PdfColorspace*> PdfColorspaceICCBased::converter() const {
  // The returned pointer is borrowed, and the callers use it at once without storing it. A set
  // Alternate wins whatever N is. The default case below is reached by objects whose N did not
  // pass the loader's check.
  if (Alternate) return Alternate.get();
  switch (N) {
    case 1: return static_cast<PdfColorspace*>(NewPdfColorspaceDeviceGray().get());
    case 3: return static_cast<PdfColorspace*>(NewPdfColorspaceDeviceRGB().get());
    case 4: return static_cast<PdfColorspace*>(NewPdfColorspaceDeviceCMYK().get());
    default: return Error("ICC Based colorspace missing alternative");
  }
}

Result<PdfColorPtr> PdfColorspaceICCBased::ColorFromFloats(const std::vector<double>& vals) const {
  auto cs = converter();
  if (!cs) return cs.error();
  return (*cs)->ColorFromFloats(vals);
}

Result<PdfColorPtr> PdfColorspaceICCBased::ColorFromPdfObjects(const std::vector<PdfObjectPtr>& objects) const {
  auto cs = converter();
  if (!cs) return cs.error();
  return (*cs)->ColorFromPdfObjects(objects);
}

Result<PdfColorPtr> PdfColorspaceICCBased::ColorToRGB(const PdfColorPtr& color) const {
  // This is no failure: converter still finds a device space when N is 1, 3 or 4.
  if (!Alternate) Log.Debug("ICC Based colorspace missing alternative");
  auto cs = converter();
  if (!cs) return cs.error();
  return (*cs)->ColorToRGB(color);
}

Result<Image> PdfColorspaceICCBased::ImageToRGB(const Image& img) const {
  if (!Alternate) Log.Debug("ICC Based colorspace missing alternative");
  auto cs = converter();
  if (!cs) return cs.error();
  return (*cs)->ImageToRGB(img);
}

Result<common::Bytes> PdfColorspaceICCBased::GetData() {
  // The flag, not the size of data_, marks the cache as filled, so a profile that decodes to
  // nothing is not decoded again. A failed decode leaves the flag unset, and the next call tries
  // again.
  if (decoded_) return data_;
  if (!stream) return common::Bytes{};
  auto d = core::DecodeStream(*stream);
  if (!d) return d.error();
  data_ = std::move(*d);
  decoded_ = true;
  return data_;
}

PdfObjectPtr PdfColorspaceICCBased::ToPdfObject() {
  auto s = stream ? stream : std::make_shared<core::PdfObjectStream>();
  auto d = core::MakeDict();
  d->Set("N", core::MakeInteger(N));
  if (Alternate) d->Set("Alternate", Alternate->ToPdfObject());
  if (Metadata) d->Set("Metadata", Metadata);
  if (!Range.empty()) d->Set("Range", core::MakeArrayFromFloats(Range));
  // This must run before s->Dict is replaced below, because decoding depends on the filter entries
  // of the old dictionary.
  auto data = GetData();
  if (data) {
    // The length is taken before the move empties the bytes. No Filter is set, since the stream
    // now holds decoded data.
    d->Set("Length", core::MakeInteger(static_cast<std::int64_t>(data->size())));
    s->Stream = std::move(*data);
  } else {
    // Written back as stored: its own filter and data.
    Log.Debug("ICC profile not decoded, written as stored: {}", data.error().message());
    if (s->Dict) {
      d->SetIfNotNil("Filter", s->Dict->Get("Filter"));
      d->SetIfNotNil("DecodeParms", s->Dict->Get("DecodeParms"));
    }
    d->Set("Length", core::MakeInteger(static_cast<std::int64_t>(s->Stream.size())));
  }
  // For a loaded profile s is the very stream object the space holds, so writing changes it in
  // place.
  s->Dict = d;
  return intoContainer(core::MakeArray({core::MakeName("ICCBased"), s}));
}

}  // namespace doriziveze::model
