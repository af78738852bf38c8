#include "doriziveze/model/page.h"

#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/inheritance.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using namespace core;

std::unique_ptr<PdfPage> NewPdfPage() {
  auto p = std::make_unique<PdfPage>();
  p->pageDict = MakeDict();
  p->Resources = NewPdfPageResources();
  p->primitive = MakeIndirectObject(p->pageDict);
  return p;
}

Result<PdfRectangle> PdfPage::GetMediaBox() const {
  if (MediaBox) return *MediaBox;
  if (mediaBoxError) return *mediaBoxError;
  inheritedValue found;
  if (reader && reader->inherited) {
    found = reader->inherited->mediaBox.Find(Parent);
  } else {
    inheritanceMemo once(mediaBoxRules());
    found = once.Find(Parent);
  }
  if (found.error) return *found.error;
  auto arr = As<PdfObjectArray>(found.value);
  if (!arr) return Error("media box not defined");
  return NewPdfRectangle(arr->Elements());
}

Result<std::vector<std::string>> PdfPage::GetContentStreams() const {
  std::vector<std::string> out;
  if (!Contents) return out;
  auto direct = TraceToDirectObject(Contents);
  std::vector<PdfObjectPtr> single;
  const std::vector<PdfObjectPtr>* elements = &single;
  if (auto arr = As<PdfObjectArray>(direct)) {
    elements = &arr->Elements();
  } else {
    single.push_back(direct);
  }
  out.reserve(elements->size());
  for (const auto& e : *elements) {
    auto obj = TraceToDirectObject(e);
    if (auto s = As<PdfObjectStream>(obj)) {
      auto data = DecodeStream(*s);
      if (!data) return data.error();
      out.emplace_back(data->begin(), data->end());
    } else if (auto str = As<PdfObjectString>(obj)) {
      out.push_back(str->Str());
    } else {
      return Error("invalid content stream object holder (" + TypeName(obj) + ")");
    }
  }
  return out;
}

Result<std::string> PdfPage::GetAllContentStreams() const {
  auto parts = GetContentStreams();
  if (!parts) return parts.error();
  std::string joined;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    if (i > 0) joined += ' ';
    joined += (*parts)[i];
  }
  return joined;
}

}  // namespace doriziveze::model
