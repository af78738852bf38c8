// The decoders of an inline image's filters, made through the object layer's filter selection:
// each filter is chosen as for a stream whose dictionary holds the full filter name and its
// parameter dictionary, so every filter reads its parameters one way.
#include <fmt/format.h>

#include <string_view>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/core/dct_encoder.h"
#include "doriziveze/core/filter_hooks.h"
#include "doriziveze/contentstream/resources.h"

namespace doriziveze::contentstream {

using common::Error;
using common::Result;
using core::As;
using core::PdfObjectPtr;
using core::StreamEncoder;

namespace {

// The full name of a filter an inline image may use, or empty.
std::string_view fullFilterName(std::string_view n) {
  // Matching is exact and case-sensitive. The views returned point at string literals, so they
  // outlive the argument. "Fl" and "FlateDecode" both give "FlateDecode"; a name outside this
  // table gives an empty view, which oneFilter turns into an error.
  if (n == "AHx" || n == "ASCIIHexDecode") return "ASCIIHexDecode";
  if (n == "A85" || n == "ASCII85Decode") return "ASCII85Decode";
  if (n == "LZW" || n == "LZWDecode") return "LZWDecode";
  if (n == "Fl" || n == "FlateDecode") return "FlateDecode";
  if (n == "RL" || n == "RunLengthDecode") return "RunLengthDecode";
  if (n == "CCF" || n == "CCITTFaxDecode") return "CCITTFaxDecode";
  if (n == "DCT" || n == "DCTDecode") return "DCTDecode";
  return {};
}

// One filter as a stream's: the image data, the full name, and its parameters when they are a
// dictionary. `chain` holds the filters before it (DCT reads its header from their output).
Result<std::shared_ptr<StreamEncoder>> oneFilter(const ContentStreamInlineImage& img, std::string_view shortName,
                                                 const PdfObjectPtr& parms, const core::MultiEncoder* chain) {
  std::string_view full = fullFilterName(shortName);
  if (full.empty()) return Error("unsupported inline encoding method");
  // A throwaway stream carries just what the filter selection reads: the full filter name, the
  // parameters and the still encoded bytes. The image itself is left untouched.
  core::PdfObjectStream s;
  s.Dict = core::MakeDict();
  s.Dict->Set("Filter", core::MakeName(full));
  // Null means no parameters. A PDF null object would fail the dictionary test here, so callers
  // must turn it into a null pointer first.
  if (parms) {
    if (!As<core::PdfObjectDictionary>(parms)) return Error("invalid DecodeParms");
    s.Dict->Set("DecodeParms", parms);
  }
  s.Stream = img.stream;
  // Behind other filters the bytes in s.Stream are not yet JPEG data, so the hook gets the earlier
  // filters too. A DCT filter that stands first has a null chain and takes the ordinary way below.
  if (full == "DCTDecode" && chain) return core::newDCTEncoderFromStreamHook(&s, chain);
  return core::NewEncoderFromStream(s);
}

}  // namespace

Result<std::shared_ptr<StreamEncoder>> newEncoderFromInlineImage(const ContentStreamInlineImage& img) {
  const PdfObjectPtr& f = img.Filter;
  if (!f || As<core::PdfObjectNull>(f)) return std::shared_ptr<StreamEncoder>(core::NewRawEncoder());
  if (auto n = As<core::PdfObjectName>(f)) {
    PdfObjectPtr parms = img.DecodeParms;
    // A single filter may still have its parameters wrapped in an array; element 0 is the one that
    // belongs to it, and later elements are ignored.
    if (auto a = As<core::PdfObjectArray>(parms)) parms = a->Get(0);
    if (As<core::PdfObjectNull>(parms)) parms = nullptr;
    return oneFilter(img, n->val, parms, nullptr);
  }
  auto arr = As<core::PdfObjectArray>(f);
  if (!arr) return Error("filter not a Name or Array object");
  // An empty filter array counts as no filter, the same as an absent or null entry.
  if (arr->vec.empty()) return std::shared_ptr<StreamEncoder>(core::NewRawEncoder());
  // Checked before the loop, so a content with an overlong filter list is refused before a decoder
  // is built for it.
  if (arr->vec.size() > static_cast<std::size_t>(core::Limits::Default().maxFiltersPerStream)) {
    return common::LimitError("filters of an inline image");
  }
  // At most one of these two is set. With an absent DecodeParms both are null and the filters run
  // without parameters.
  auto dpDict = As<core::PdfObjectDictionary>(img.DecodeParms);
  auto dpArr = As<core::PdfObjectArray>(img.DecodeParms);
  auto multi = core::NewMultiEncoder();
  for (std::size_t i = 0; i < arr->vec.size(); ++i) {
    auto name = As<core::PdfObjectName>(arr->vec[i]);
    if (!name) {
      return Error(arr->vec.size() == 1 ? "filter array member not a Name object"
                                        : "multi filter array element not a name");
    }
    PdfObjectPtr parms;
    // One dictionary is not tied to a position, so it is handed to each filter of the array.
    if (dpDict) {
      parms = dpDict;
    } else if (dpArr && dpArr->Len() > 0) {
      // Parameters pair with filters by index. For [/A85 /Fl] with [null], filter 0 passes without
      // parameters and filter 1 fails, as the array has one element. An empty array never gets
      // here and counts as no parameters.
      if (i >= dpArr->vec.size()) return Error("missing elements in decode params array");
      // The cast yields null for a null element, which is how an array marks a filter without
      // parameters.
      parms = As<core::PdfObjectDictionary>(dpArr->vec[i]);
    }
    // While filter i is made, multi holds filters 0 to i-1. For [/A85 /DCT] the first call gets a
    // null chain and the second a chain holding the ASCII85 decoder. An empty chain is passed as
    // null so that the first filter is treated like a lone one.
    auto e = oneFilter(img, name->val, parms, multi->encoders.empty() ? nullptr : multi.get());
    if (!e) return e.error();
    // A one-element array gives the bare decoder, so the caller gets the same kind of object as
    // for a plain name.
    if (arr->vec.size() == 1) return e;
    // Appended only after it was made without error, and in array order, which is the order of
    // decoding.
    multi->AddEncoder(std::move(e).value());
  }
  return std::shared_ptr<StreamEncoder>(multi);
}

Result<std::shared_ptr<StreamEncoder>> ContentStreamInlineImage::GetEncoder() const {
  return newEncoderFromInlineImage(*this);
}

}  // namespace doriziveze::contentstream

namespace doriziveze::contentstream {

namespace {

// An empty result means the name is no device space. GetColorSpace then goes on to the resources,
// while the Indexed builder refuses the name as a base.
std::string_view fullDeviceName(std::string_view n) {
  if (n == "G" || n == "DeviceGray") return "DeviceGray";
  if (n == "RGB" || n == "DeviceRGB") return "DeviceRGB";
  if (n == "CMYK" || n == "DeviceCMYK") return "DeviceCMYK";
  return {};
}

}  // namespace

// Rewrites the array with full names and lets the model build the space: [/I /RGB 255 lookup]
// becomes [/Indexed /DeviceRGB 255 lookup]. The source array is not changed; its last two elements
// are passed on unchecked here.
Result<model::PdfColorspacePtr> newIndexedColorspaceFromPdfObject(const PdfObjectPtr& obj) {
  auto arr = As<core::PdfObjectArray>(obj);
  if (!arr) return core::ErrTypeError;
  // The exact length must be known before elements 0 to 3 are read by index below.
  if (arr->Len() != 4) return core::ErrRangeError;
  auto kind = As<core::PdfObjectName>(arr->vec[0]);
  if (!kind) return core::ErrTypeError;
  if (kind->val != "I" && kind->val != "Indexed") return core::ErrRangeError;
  auto base = As<core::PdfObjectName>(arr->vec[1]);
  if (!base) return core::ErrTypeError;
  std::string_view full = fullDeviceName(base->val);
  if (full.empty()) return core::ErrRangeError;
  auto indexed = core::MakeArray({core::MakeName("Indexed"), core::MakeName(full), arr->vec[2], arr->vec[3]});
  return model::NewPdfColorspaceFromPdfObject(indexed);
}

Result<model::PdfColorspacePtr> ContentStreamInlineImage::GetColorSpace(const ContentResources* resources) const {
  using Ptr = model::PdfColorspacePtr;
  if (!ColorSpace) return Ptr(model::NewPdfColorspaceDeviceGray());
  if (As<core::PdfObjectArray>(ColorSpace)) return newIndexedColorspaceFromPdfObject(ColorSpace);
  auto name = As<core::PdfObjectName>(ColorSpace);
  if (!name) return core::ErrTypeError;
  std::string_view full = fullDeviceName(name->val);
  // Device names are settled before the resources are asked, so a resource entry called RGB cannot
  // replace the device space.
  if (full == "DeviceGray") return Ptr(model::NewPdfColorspaceDeviceGray());
  if (full == "DeviceRGB") return Ptr(model::NewPdfColorspaceDeviceRGB());
  if (full == "DeviceCMYK") return Ptr(model::NewPdfColorspaceDeviceCMYK());
  // Indexed needs its base and lookup table, which a bare name cannot give, so it fails before the
  // lookup by name.
  if (name->val == "I" || name->val == "Indexed") return Error("unsupported Index colorspace");
  if (resources) {
    if (auto cs = resources->GetColorspaceByName(name->val)) return cs;
  }
  return Error("unknown colorspace");
}

Result<model::Image> ContentStreamInlineImage::ToImage(const ContentResources* resources) const {
  auto enc = GetEncoder();
  if (!enc) return enc.error();
  // Decoding comes before the geometry is read, so when both are bad the caller sees the decoding
  // error.
  auto data = (*enc)->DecodeBytes(stream);
  if (!data) return data.error();
  model::Image img;
  if (!Height) return Error("height attribute missing");
  auto h = As<core::PdfObjectInteger>(Height);
  if (!h) return Error("invalid height");
  img.Height = h->val;
  if (!Width) return Error("width attribute missing");
  auto w = As<core::PdfObjectInteger>(Width);
  if (!w) return Error("invalid width");
  img.Width = w->val;
  auto mask = IsMask();
  if (!mask) return mask.error();
  // A mask has one bit and one component by definition; BitsPerComponent and ColorSpace are not
  // consulted, even when present.
  if (*mask) {
    img.BitsPerComponent = 1;
    img.ColorComponents = 1;
  } else {
    if (!BitsPerComponent) {
      img.BitsPerComponent = 8;
    } else if (auto b = As<core::PdfObjectInteger>(BitsPerComponent)) {
      img.BitsPerComponent = b->val;
    } else {
      return Error("BPC Type error");
    }
    // One component matches the DeviceGray that GetColorSpace gives when the entry is absent.
    img.ColorComponents = 1;
    if (ColorSpace) {
      auto cs = GetColorSpace(resources);
      if (!cs) return cs.error();
      img.ColorComponents = (*cs)->GetNumComponents();
    }
  }
  img.Data = std::move(data).value();
  return img;
}

}  // namespace doriziveze::contentstream
