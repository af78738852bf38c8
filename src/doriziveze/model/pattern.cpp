// Loading and writing of the pattern records, and the tiling pattern's content stream.

#include "doriziveze/model/pattern.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/model/dict_keys.h"
#include "doriziveze/model/resources.h"

namespace doriziveze::model {

using common::Bytes;
using common::Log;
using core::As;
using core::PdfObjectArray;
using core::PdfObjectDictionary;
using core::PdfObjectInteger;
using core::PdfObjectPtr;
using core::TraceToDirectObject;
using DictPtr = std::shared_ptr<PdfObjectDictionary>;

namespace {

// Loads one of the two steps. A missing key gives ErrRequiredAttributeMissing, while a value that
// cannot be read as a number gives the conversion's own error; out is assigned only on success.
Status requiredStep(const DictPtr& dict, std::string_view key, std::shared_ptr<core::PdfObjectFloat>& out) {
  auto v = dict->Get(key);
  if (!v) {
    Log.Debug("{} missing", key);
    return ErrRequiredAttributeMissing;
  }
  auto f = core::GetNumberAsFloat(v);
  if (!f) {
    Log.Debug("Error getting {} as float: {}", key, f.error().message());
    return f.error();
  }
  // The step becomes a new object, so changing XStep or YStep reaches the dictionary only when
  // ToPdfObject writes it back.
  out = core::MakeFloat(*f);
  return {};
}

// An absent Matrix is a success that leaves out null. A present value of another type is an error
// and also leaves out null, because the cast result is assigned before it is checked.
Status optionalMatrix(const DictPtr& dict, std::shared_ptr<PdfObjectArray>& out) {
  auto v = dict->Get("Matrix");
  if (!v) return {};
  out = As<PdfObjectArray>(v);
  if (!out) {
    Log.Debug("Matrix not an array (got {})", TypeName(v));
    return core::ErrTypeError;
  }
  return {};
}

// Runs the base writer, then hands the dictionary to the subtype's own keys.
template <class F>
PdfObjectPtr writeSubtype(PdfPattern* base, F&& setKeys) {
  // A non-null result from the base writer means getDict found a dictionary, which is why the next
  // line can dereference it without a check of its own. The base check covers a subtype record
  // that is not attached to a pattern.
  if (!base || !base->ToPdfObject()) return nullptr;
  setKeys(*base->getDict());
  // Callers get the indirect object or stream back, not the bare dictionary, so the result can
  // stand where the pattern stood before.
  return base->container;
}

}  // namespace

Result<std::shared_ptr<PdfPattern>> newPdfPatternFromPdfObject(const PdfObjectPtr& container) {
  auto pattern = std::make_shared<PdfPattern>();
  PdfObjectPtr o = container;
  // A reference is followed before the type tests, since the branches below tell an indirect
  // object from a stream by the object itself.
  if (auto ref = As<core::PdfObjectReference>(o)) o = ref->Resolve();
  DictPtr dict;
  if (auto ind = As<core::PdfIndirectObject>(o)) {
    // The wrapper is kept rather than its dictionary, so that getDict and ToPdfObject work on the
    // same object the pattern was loaded from.
    pattern->container = ind;
    dict = As<PdfObjectDictionary>(ind->Inner);
    if (!dict) {
      Log.Debug("Pattern indirect object not containing dictionary (got {})", TypeName(ind->Inner));
      return core::ErrTypeError;
    }
  } else if (auto [stream, isStream] = core::GetStream(container); isStream && stream->Dict) {
    // Keeping the stream itself as container is what later lets the tiling content be decoded and
    // replaced; a container of the other kind makes those methods return ErrTypeError.
    pattern->container = stream;
    dict = stream->Dict;
  } else {
    Log.Debug("Pattern not an indirect object or stream. {}", TypeName(container));
    return core::ErrTypeError;
  }

  auto pt = dict->Get("PatternType");
  if (!pt) {
    Log.Debug("Pdf Pattern not containing PatternType");
    return ErrRequiredAttributeMissing;
  }
  auto ptInt = As<PdfObjectInteger>(pt);
  if (!ptInt) {
    Log.Debug("Pattern type not an integer (got {})", TypeName(pt));
    return core::ErrTypeError;
  }
  // Checked before either subtype loader runs, so past this point anything that is not 1 is 2, and
  // the plain else below can take it as a shading pattern.
  if (ptInt->val != 1 && ptInt->val != 2) {
    Log.Debug("Pattern type != 1/2 (got {})", ptInt->val);
    return core::ErrRangeError;
  }
  pattern->PatternType = ptInt->val;
  if (ptInt->val == 1) {
    auto t = newPdfTilingPatternFromDictionary(dict);
    if (!t) return t.error();
    // The subtype's writers and content methods work through base, which
    // newPdfTilingPatternFromDictionary does not set, so the record has to be attached here before
    // it is used.
    pattern->SetContext(*t);
  } else {
    auto s = newPdfShadingPatternFromDictionary(dict);
    if (!s) return s.error();
    pattern->SetContext(*s);
  }
  return pattern;
}

// Reads the keys in a fixed order and stops at the first failure, returning no partial record.
// PaintType, TilingType, BBox, XStep, YStep and Resources are required; Matrix is not.
Result<std::shared_ptr<PdfTilingPattern>> newPdfTilingPatternFromDictionary(const DictPtr& dict) {
  auto p = std::make_shared<PdfTilingPattern>();
  if (auto st = requiredDirectInteger(dict, "PaintType", "{} missing", p->PaintType); !st) return st.error();
  if (auto st = requiredDirectInteger(dict, "TilingType", "{} missing", p->TilingType); !st) return st.error();

  auto bboxObj = dict->Get("BBox");
  if (!bboxObj) {
    Log.Debug("BBox missing");
    return ErrRequiredAttributeMissing;
  }
  // The entry may be a reference to the array, so it is traced first; the log line names the type
  // of the entry as it was found.
  auto bbox = As<PdfObjectArray>(TraceToDirectObject(bboxObj));
  if (!bbox) {
    Log.Debug("BBox should be specified by an array (got {})", TypeName(bboxObj));
    return core::ErrTypeError;
  }
  auto rect = NewPdfRectangle(bbox->Elements());
  if (!rect) {
    Log.Debug("BBox error: {}", rect.error().message());
    return rect.error();
  }
  p->BBox = *rect;

  if (auto st = requiredStep(dict, "XStep", p->XStep); !st) return st.error();
  if (auto st = requiredStep(dict, "YStep", p->YStep); !st) return st.error();

  auto resObj = dict->Get("Resources");
  if (!resObj) {
    Log.Debug("Resources missing");
    return ErrRequiredAttributeMissing;
  }
  // Kept beside the parsed record because ToPdfObject falls back on it when Resources is null.
  p->resourcesDict = As<PdfObjectDictionary>(TraceToDirectObject(resObj));
  if (!p->resourcesDict) return Error(fmt::format("invalid resource dictionary ({})", TypeName(resObj)));
  auto res = NewPdfPageResourcesFromDict(p->resourcesDict);
  if (!res) return res.error();
  p->Resources = *res;

  if (auto st = optionalMatrix(dict, p->Matrix); !st) return st.error();
  return p;
}

// Shading is the one required key. Its loader's error is passed on unchanged, and a missing
// ExtGState simply leaves that field null.
Result<std::shared_ptr<PdfShadingPattern>> newPdfShadingPatternFromDictionary(const DictPtr& dict) {
  auto p = std::make_shared<PdfShadingPattern>();
  auto shObj = dict->Get("Shading");
  if (!shObj) {
    Log.Debug("Shading missing");
    return ErrRequiredAttributeMissing;
  }
  auto sh = newPdfShadingFromPdfObject(shObj);
  if (!sh) {
    Log.Debug("Error loading shading: {}", sh.error().message());
    return sh.error();
  }
  p->Shading = *sh;
  if (auto st = optionalMatrix(dict, p->Matrix); !st) return st.error();
  p->ExtGState = dict->Get("ExtGState");
  return p;
}

PdfTilingPattern* PdfPattern::GetAsTilingPattern() const { return GetContext<PdfTilingPattern>(); }
PdfShadingPattern* PdfPattern::GetAsShadingPattern() const { return GetContext<PdfShadingPattern>(); }

// Accepts the two container kinds the loader stores. A null container, as on a newly made
// PdfPattern, ends in the log line and a null result.
DictPtr PdfPattern::getDict() const {
  if (auto ind = As<core::PdfIndirectObject>(container)) return As<PdfObjectDictionary>(ind->Inner);
  if (auto s = As<core::PdfObjectStream>(container)) return s->Dict;
  Log.Debug("Trying to access pattern dictionary of invalid object type ({})", TypeName(container));
  return nullptr;
}

PdfObjectPtr PdfPattern::ToPdfObject() {
  auto d = getDict();
  if (!d) return nullptr;
  // The entries are set in the dictionary the container already holds, so other keys there stay
  // and anyone sharing the dictionary sees the change.
  d->Set("Type", core::MakeName("Pattern"));
  d->Set("PatternType", core::MakeInteger(PatternType));
  return container;
}

PdfObjectPtr PdfTilingPattern::ToPdfObject() {
  return writeSubtype(base, [&](PdfObjectDictionary& d) {
    d.SetIfNotNil("PaintType", PaintType);
    d.SetIfNotNil("TilingType", TilingType);
    // BBox is a value and not a pointer, so it is written on each call, even when nothing has
    // filled it in; the other entries go through a null test.
    d.Set("BBox", BBox.ToPdfObject());
    d.SetIfNotNil("XStep", XStep);
    d.SetIfNotNil("YStep", YStep);
    // The resources record writes its categories back into the dictionary it was read from.
    d.SetIfNotNil("Resources", Resources ? Resources->ToPdfObject() : resourcesDict);
    d.SetIfNotNil("Matrix", Matrix);
  });
}

PdfObjectPtr PdfShadingPattern::ToPdfObject() {
  return writeSubtype(base, [&](PdfObjectDictionary& d) {
    // The test guards the call through Shading, not just the value being stored.
    if (Shading) d.SetIfNotNil("Shading", Shading->ToPdfObject());
    d.SetIfNotNil("Matrix", Matrix);
    d.SetIfNotNil("ExtGState", ExtGState);
  });
}

// The encoder is returned with the bytes so that a caller can edit them and pass both to
// SetContentStream, keeping the stream's own filters.
Result<std::pair<Bytes, std::shared_ptr<core::StreamEncoder>>> PdfTilingPattern::GetContentStreamWithEncoder() const {
  auto stream = As<core::PdfObjectStream>(base ? base->container : nullptr);
  if (!stream || !stream->Dict) {
    Log.Debug("Tiling pattern container not a stream (got {})", TypeName(base ? base->container : nullptr));
    return core::ErrTypeError;
  }
  auto data = core::DecodeStream(*stream);
  if (!data) {
    Log.Debug("Failed decoding stream, err: {}", data.error().message());
    return data.error();
  }
  auto enc = core::NewEncoderFromStream(*stream);
  if (!enc) {
    Log.Debug("Failed finding decoding encoder: {}", enc.error().message());
    return enc.error();
  }
  return std::make_pair(std::move(*data), *enc);
}

Result<Bytes> PdfTilingPattern::GetContentStream() const {
  auto r = GetContentStreamWithEncoder();
  if (!r) return r.error();
  // Only the bytes are wanted here; moving them out of the local pair avoids copying the whole
  // content.
  return std::move(r->first);
}

Status PdfTilingPattern::SetContentStream(common::ByteView content, const std::shared_ptr<core::StreamEncoder>& encoder) {
  auto stream = As<core::PdfObjectStream>(base ? base->container : nullptr);
  if (!stream || !stream->Dict) {
    Log.Debug("Tiling pattern container not a stream (got {})", TypeName(base ? base->container : nullptr));
    return core::ErrTypeError;
  }
  std::shared_ptr<core::StreamEncoder> enc = encoder;
  if (!enc) enc = core::NewRawEncoder();
  // Nothing in the stream has been touched yet, so an encoding error can return with the old data
  // and filters still matching.
  auto encoded = enc->EncodeBytes(content);
  if (!encoded) return encoded.error();
  // The old filter entries describe the old data only; the encoder names what the new needs.
  stream->Dict->Remove("Filter");
  stream->Dict->Remove("DecodeParms");
  // Has to follow the two removals, which would otherwise delete the entries just merged in.
  stream->Dict->Merge(enc->MakeStreamDict());
  // Length counts encoded bytes, not content: 500 bytes that encode to 200 give Length 200. It is
  // set before the next line moves the buffer away, after which its size could no longer be relied
  // on.
  stream->Dict->Set("Length", core::MakeInteger(static_cast<std::int64_t>(encoded->size())));
  stream->Stream = std::move(*encoded);
  return {};
}

}  // namespace doriziveze::model
