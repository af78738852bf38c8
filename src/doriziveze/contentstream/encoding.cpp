// The decoders of an inline image's filters, made through the object layer's filter selection:
// each filter is chosen as for a stream whose dictionary holds the full filter name and its
// parameter dictionary, so every filter reads its parameters one way.
#include <fmt/format.h>

#include <string_view>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/core/dct_encoder.h"
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::contentstream {

using common::Error;
using common::Result;
using core::As;
using core::PdfObjectPtr;
using core::StreamEncoder;

namespace {

// The full name of a filter an inline image may use, or empty.
std::string_view fullFilterName(std::string_view n) {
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
  core::PdfObjectStream s;
  s.Dict = core::MakeDict();
  s.Dict->Set("Filter", core::MakeName(full));
  if (parms) {
    if (!As<core::PdfObjectDictionary>(parms)) return Error("invalid DecodeParms");
    s.Dict->Set("DecodeParms", parms);
  }
  s.Stream = img.stream;
  if (full == "DCTDecode" && chain) return core::newDCTEncoderFromStreamHook(&s, chain);
  return core::NewEncoderFromStream(s);
}

}  // namespace

Result<std::shared_ptr<StreamEncoder>> newEncoderFromInlineImage(const ContentStreamInlineImage& img) {
  const PdfObjectPtr& f = img.Filter;
  if (!f || As<core::PdfObjectNull>(f)) return std::shared_ptr<StreamEncoder>(core::NewRawEncoder());
  if (auto n = As<core::PdfObjectName>(f)) {
    PdfObjectPtr parms = img.DecodeParms;
    if (auto a = As<core::PdfObjectArray>(parms)) parms = a->Get(0);
    if (As<core::PdfObjectNull>(parms)) parms = nullptr;
    return oneFilter(img, n->val, parms, nullptr);
  }
  auto arr = As<core::PdfObjectArray>(f);
  if (!arr) return Error("filter not a Name or Array object");
  if (arr->vec.empty()) return std::shared_ptr<StreamEncoder>(core::NewRawEncoder());
  if (arr->vec.size() > static_cast<std::size_t>(core::Limits::Default().maxFiltersPerStream)) {
    return common::LimitError("filters of an inline image");
  }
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
    if (dpDict) {
      parms = dpDict;
    } else if (dpArr && dpArr->Len() > 0) {
      if (i >= dpArr->vec.size()) return Error("missing elements in decode params array");
      parms = As<core::PdfObjectDictionary>(dpArr->vec[i]);
    }
    auto e = oneFilter(img, name->val, parms, multi->encoders.empty() ? nullptr : multi.get());
    if (!e) return e.error();
    if (arr->vec.size() == 1) return e;
    multi->AddEncoder(std::move(e).value());
  }
  return std::shared_ptr<StreamEncoder>(multi);
}

Result<std::shared_ptr<StreamEncoder>> ContentStreamInlineImage::GetEncoder() const {
  return newEncoderFromInlineImage(*this);
}

}  // namespace doriziveze::contentstream
