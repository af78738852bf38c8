/*
 * Prepares pages for the text walk and keeps the fonts and forms that a document's pages share.
 * New gathers a page's content buffers, resources and ordered media box into an Extractor, which
 * holds a plain pointer to the caller's DocumentCache. The cache looks up fonts by resolved object
 * and forms by stream, loads them on a miss and remembers failures as well as successes. Form
 * storage counts against one byte budget, which decides whether a form is held parsed, as decoded
 * content or not at all.
 */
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

Extractor::Extractor(std::vector<std::shared_ptr<const common::Bytes>> contents,
                     std::shared_ptr<const ContentResources> resources, PdfRectangle mediaBox, DocumentCache* cache)
    : pieces_(std::move(contents)), resources_(std::move(resources)), mediaBox_(mediaBox), cache_(cache) {}

// The views borrow the extractor's buffers, so they are valid only while it lives and its content
// is unchanged.
std::vector<std::string_view> Extractor::contentPieces() const {
  std::vector<std::string_view> out;
  // Also taken for a page without content buffers, which yields one empty view rather than none.
  if (pieces_.empty()) {
    out.push_back(contents_);
    return out;
  }
  out.reserve(pieces_.size());
  for (const auto& p : pieces_) out.emplace_back(reinterpret_cast<const char*>(p->data()), p->size());
  return out;
}

Result<std::unique_ptr<Extractor>> Extractor::New(const model::PdfPage& page, DocumentCache* cache) {
  auto contents = page.GetContentBuffers();
  if (!contents) return contents.error();
  auto media = page.GetMediaBox();
  if (!media) return Error::WrapText(media.error(), "extractor requires mediaBox. " + media.error().message());
  // Corners may be given in any order ([0 792 612 0] is common); clipping needs them ordered,
  // or every glyph of the page falls outside.
  PdfRectangle m = *media;
  // For [0 792 612 0] this gives 0, 0, 612, 792.
  m = {std::min(m.Llx, m.Urx), std::min(m.Lly, m.Ury), std::max(m.Llx, m.Urx), std::max(m.Lly, m.Ury)};
  return std::make_unique<Extractor>(std::move(contents).value(), contentstream::NewModelResources(page.Resources), m,
                                     cache);
}

Result<std::shared_ptr<const TextFont>> DocumentCache::Font(const core::PdfObjectPtr& fontObj) {
  auto direct = core::TraceToDirectObject(fontObj);
  if (direct) {
    // A font that failed to load returns its stored error here and is not loaded again.
    if (auto it = fonts_.find(direct.get()); it != fonts_.end()) {
      if (!it->second.err) return it->second.err.error();
      return it->second.font;
    }
  }
  auto r = loader_->NewPdfFontFromPdfObject(fontObj);
  if (direct && fonts_.size() < kMaxEntries) {
    // The entry holds the object as well as the font: were it freed, a new object could take its
    // address and match the wrong font.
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
  // The name plays no part in a hit: one stream reached under different names shares the form
  // loaded first.
  if (auto it = forms_.find(stream.get()); it != forms_.end()) return it->second.second;
  auto form = std::make_shared<Form>();
  auto loaded = resources.GetXObjectFormByName(name);
  // Both counts are unsigned, so the comparison keeps a spent budget at 0 instead of wrapping
  // round.
  const std::uint64_t room = limits_.maxFormCacheBytes > formBytes_ ? limits_.maxFormCacheBytes - formBytes_ : 0;
  std::uint64_t held = 0;
  if (!loaded) {
    form->err = loaded.error();
  } else {
    auto content = std::make_shared<const common::Bytes>(std::move(loaded->content));
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    // Parsed when the operations fit the room left: an operation takes some 60 bytes at the
    // least, so parsing stops well before it could outgrow the room.
    if (content->size() < room) {
      contentstream::ContentStreamParser p(std::vector<std::string_view>{text}, limits_);
      // The cap follows the room: 6400 bytes left allow 101 operations. Content not finished
      // within it is not kept parsed.
      auto b = p.ParseBatch(form->ops, static_cast<std::size_t>(room / 64) + 1);
      // Shrinking comes before measuring, so spare capacity does not count against the room.
      if (b.done) form->ops.ShrinkToFit();
      if (b.done && form->ops.Footprint() < room) {
        form->parsed = true;
        form->err = std::move(b.err);
        held = form->ops.Footprint();
      } else {
        // Frees the partial operations; the form falls back to its decoded content below.
        form->ops = contentstream::ContentStreamOperations();
      }
    }
    if (!form->parsed) {
      // A held of 0 with non-empty content marks a form too big to cache; this caller still gets
      // its content.
      held = content->size() < room ? content->size() : 0;
      form->content = std::move(content);
    }
    form->resources = std::move(loaded->resources);
    auto arr = core::As<core::PdfObjectArray>(core::TraceToDirectObject(loaded->matrix));
    auto m = arr && arr->Len() == 6 ? arr->GetAsFloat64Slice() : Result<std::vector<double>>(Error("absent"));
    if (m) {
      form->matrix = transform::NewMatrix((*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]);
    } else if (loaded->matrix) {
      Log.Debug("form /Matrix is not six numbers: identity used");
    }
  }
  // A form whose content the cache cannot hold is not kept: its next placement decodes it again.
  const bool keep = form->parsed || held > 0 || !form->content || form->content->empty();
  // Load failures are kept too, at no cost in bytes, as they have no content.
  if (keep && forms_.size() < kMaxEntries) {
    formBytes_ += held;
    forms_.emplace(stream.get(), std::make_pair(stream, form));
  }
  return form;
}

}  // namespace doriziveze::extractor
