#include "doriziveze/extractor/extractor.h"

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/contentstream/model_resources.h"

namespace doriziveze::extractor {

using common::Error;
using common::Log;

Extractor::Extractor(std::string contents, std::shared_ptr<const ContentResources> resources, PdfRectangle mediaBox,
                     DocumentCache* cache)
    : contents_(std::move(contents)), resources_(std::move(resources)), mediaBox_(mediaBox), cache_(cache) {}

Result<std::unique_ptr<Extractor>> Extractor::New(const model::PdfPage& page, DocumentCache* cache) {
  auto contents = page.GetAllContentStreams();
  if (!contents) return contents.error();
  auto media = page.GetMediaBox();
  if (!media) return Error::WrapText(media.error(), "extractor requires mediaBox. " + media.error().message());
  // Corners may be given in any order ([0 792 612 0] is common); clipping needs them ordered,
  // or every glyph of the page falls outside.
  PdfRectangle m = *media;
  m = {std::min(m.Llx, m.Urx), std::min(m.Lly, m.Ury), std::max(m.Llx, m.Urx), std::max(m.Lly, m.Ury)};
  return std::make_unique<Extractor>(std::move(contents).value(), contentstream::NewModelResources(page.Resources), m,
                                     cache);
}

Result<std::shared_ptr<const TextFont>> DocumentCache::Font(const core::PdfObjectPtr& fontObj) {
  auto direct = core::TraceToDirectObject(fontObj);
  if (direct) {
    if (auto it = fonts_.find(direct.get()); it != fonts_.end()) {
      if (!it->second.err) return it->second.err.error();
      return it->second.font;
    }
  }
  auto r = loader_->NewPdfFontFromPdfObject(fontObj);
  if (direct && fonts_.size() < kMaxEntries) {
    FontEntry e{direct, nullptr, Status()};
    if (r) {
      e.font = *r;
    } else {
      e.err = r.error();
    }
    fonts_.emplace(direct.get(), std::move(e));
  }
  return r;
}

std::shared_ptr<const TextFont> DocumentCache::DefaultFont() {
  if (!defaultFont_) defaultFont_ = loader_->DefaultFont();
  return defaultFont_;
}

std::shared_ptr<const DocumentCache::Form> DocumentCache::GetForm(const std::shared_ptr<core::PdfObjectStream>& stream,
                                                                  const ContentResources& resources,
                                                                  std::string_view name) {
  if (auto it = forms_.find(stream.get()); it != forms_.end()) return it->second.second;
  auto form = std::make_shared<Form>();
  auto loaded = resources.GetXObjectFormByName(name);
  if (!loaded) {
    form->err = loaded.error();
  } else {
    std::string_view content(reinterpret_cast<const char*>(loaded->content.data()), loaded->content.size());
    contentstream::ContentStreamParser p(content, limits_);
    auto parsed = p.Parse();
    form->ops = std::move(parsed.ops);
    form->ops.ShrinkToFit();
    form->err = std::move(parsed.err);
    form->resources = std::move(loaded->resources);
    auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(loaded->matrix));
    auto m = arr && arr->Len() == 6 ? arr->GetAsFloat64Slice() : Result<std::vector<double>>(Error("absent"));
    if (m) {
      form->matrix = transform::NewMatrix((*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]);
    } else if (loaded->matrix) {
      Log.Debug("form /Matrix is not six numbers: identity used");
    }
  }
  if (forms_.size() < kMaxEntries) forms_.emplace(stream.get(), std::make_pair(stream, form));
  return form;
}

}  // namespace doriziveze::extractor
