/*
 * Makes empty pages and reads a page's media box and decoded content. All content reading goes
 * through GetContentBuffers: GetContentStreams copies its buffers into strings, and
 * GetAllContentStreams joins them into one. The media box comes from the page's own field or from
 * a search that starts at Parent. Failures are returned to the caller, never as a partial result.
 */
#include "doriziveze/model/page.h"

#include <algorithm>

#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/model/inheritance.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using namespace core;

std::unique_ptr<PdfPage> NewPdfPage() {
  auto p = std::make_unique<PdfPage>();
  // pageDict and primitive share this one dictionary, so edits through either show in both.
  p->pageDict = MakeDict();
  p->Resources = NewPdfPageResources();
  p->primitive = MakeIndirectObject(p->pageDict);
  return p;
}

Result<PdfRectangle> PdfPage::GetMediaBox() const {
  if (MediaBox) return *MediaBox;
  // A bad box on the page itself is reported here and not hidden by an ancestor's good one.
  if (mediaBoxError) return *mediaBoxError;
  inheritedValue found;
  if (reader && reader->inherited) {
    found = reader->inherited->mediaBox.Find(Parent);
  } else {
    // Without a reader to supply its lookup, the search uses one made for this call alone.
    inheritanceMemo once(mediaBoxRules());
    found = once.Find(Parent);
  }
  if (found.error) return *found.error;
  auto arr = As<PdfObjectArray>(found.value);
  if (!arr) return Error("media box not defined");
  return NewPdfRectangle(arr->Elements());
}

Result<std::vector<std::shared_ptr<const common::Bytes>>> PdfPage::GetContentBuffers() const {
  std::vector<std::shared_ptr<const common::Bytes>> out;
  if (!Contents) return out;
  auto direct = TraceToDirectObject(Contents);
  std::vector<PdfObjectPtr> single;
  // A lone stream and an array run through the same loop; the pointer avoids copying the array's
  // elements.
  const std::vector<PdfObjectPtr>* elements = &single;
  if (auto arr = As<PdfObjectArray>(direct)) {
    elements = &arr->Elements();
  } else {
    single.push_back(direct);
  }
  out.reserve(elements->size());
  // Streams already decoded for this page, by identity: a list that names one stream many
  // times costs one decoding and one buffer.
  std::vector<std::pair<const PdfObject*, std::shared_ptr<const common::Bytes>>> decoded;
  for (const auto& e : *elements) {
    auto obj = TraceToDirectObject(e);
    if (auto s = As<PdfObjectStream>(obj)) {
      // For contents [A B A], A is decoded once and the first and third results are the same
      // buffer.
      auto seen = std::find_if(decoded.begin(), decoded.end(), [&](const auto& d) { return d.first == s.get(); });
      if (seen != decoded.end()) {
        out.push_back(seen->second);
        continue;
      }
      auto data = DecodeStream(*s);
      if (!data) return data.error();
      auto buf = std::make_shared<const common::Bytes>(std::move(data).value());
      decoded.emplace_back(s.get(), buf);
      out.push_back(std::move(buf));
    } else if (auto str = As<PdfObjectString>(obj)) {
      const std::string& t = str->Str();
      out.push_back(std::make_shared<const common::Bytes>(t.begin(), t.end()));
    } else {
      return Error("invalid content stream object holder (" + TypeName(obj) + ")");
    }
  }
  return out;
}

Result<std::vector<std::string>> PdfPage::GetContentStreams() const {
  auto buffers = GetContentBuffers();
  if (!buffers) return buffers.error();
  std::vector<std::string> out;
  out.reserve(buffers->size());
  for (const auto& b : *buffers) out.emplace_back(b->begin(), b->end());
  return out;
}

Result<std::string> PdfPage::GetAllContentStreams() const {
  auto buffers = GetContentBuffers();
  if (!buffers) return buffers.error();
  std::size_t total = 0;
  for (const auto& b : *buffers) total += b->size() + 1;
  std::string joined;
  joined.reserve(total);
  for (std::size_t i = 0; i < buffers->size(); ++i) {
    // The space keeps tokens apart across streams: "0 0 m" and "10 5 l" would otherwise run
    // together as "0 0 m10 5 l".
    if (i > 0) joined += ' ';
    joined.append((*buffers)[i]->begin(), (*buffers)[i]->end());
  }
  return joined;
}

}  // namespace doriziveze::model
