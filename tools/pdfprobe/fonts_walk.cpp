/*
 * Finds the fonts of a page and the text shown with them, in two independent ways. WalkPage runs
 * the page's content, and the appearances of its annotations, through the content stream processor
 * and turns shown strings into text with the font in force; walkContent and placeForm call each
 * other to follow nested forms. CollectPageFonts reads no content and follows only resource
 * dictionaries. Both get their fonts from fontFor, whose records are shared across pages and
 * calls, so the two can run in either order without listing a font twice.
 */
#include "fonts_walk.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "doriziveze/contentstream/model_resources.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/contentstream/processor.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/strutils/strutils.h"
#include "doriziveze/internal/textencoding/glyph_list.h"
#include "doriziveze/model/page.h"
#include "doriziveze/model/resources.h"
#include "doriziveze/model/xobject.h"

namespace pdfprobe {

namespace core = doriziveze::core;
namespace model = doriziveze::model;
namespace cs = doriziveze::contentstream;

namespace {
// Page content has depth 0 and an annotation's appearance depth 1. Both walks go down to depth 10
// and no further.
constexpr int kMaxFormDepth = 10;
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : doriziveze::internal::strutils::DecodeUTF8(text)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // The escape takes six characters and the terminating zero, since no character in this
      // branch is above 0x9F.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += doriziveze::internal::strutils::EncodeUTF8(std::u32string_view(&c, 1));
    }
  }
  return out;
}

// The state of one WalkPage call, handed by reference through all nested forms so that they add to
// the same text and see the same set of open forms.
struct FontWalker::Ctx {
  int page = 0;
  const std::function<void(const ShownCode&)>* onCode = nullptr;
  std::string text;
  std::unordered_set<const core::PdfObject*> placing;  // forms being walked, against self-placement
};

// The key is the address of the direct object, so a reference, an indirect object and the
// dictionary itself lead to one record. The record keeps the object and number by which the font
// was first met.
const WalkedFont* FontWalker::fontFor(const core::PdfObjectPtr& obj) {
  auto key = core::TraceToDirectObject(obj).get();
  if (auto it = byObject_.find(key); it != byObject_.end()) return it->second;
  auto w = std::make_unique<WalkedFont>();
  w->obj = obj;
  if (auto ind = core::As<core::PdfIndirectObject>(obj)) w->objectNumber = ind->ObjectNumber;
  if (auto ref = core::As<core::PdfObjectReference>(obj)) w->objectNumber = ref->ObjectNumber;
  auto r = model::NewPdfFontFromPdfObject(obj);
  if (r) {
    w->font = *r;
  } else {
    // A font that fails to load is recorded with its error and cached like the others, so it is
    // reported and not tried again.
    w->err = r.error().message();
  }
  fonts_.push_back(std::move(w));
  // The records are held by pointer, so addresses given out earlier stay valid while fonts_ grows.
  byObject_[key] = fonts_.back().get();
  return fonts_.back().get();
}

void FontWalker::walkContent(const std::string& content, const std::shared_ptr<model::PdfPageResources>& res,
                             int depth, Ctx& ctx) {
  if (!res) return;
  const auto& limits = reader_.parser ? reader_.parser->limits() : core::Limits::Default();
  cs::ContentStreamParser parser(content, limits);
  auto parsed = parser.Parse();
  // The current font and the stack for q and Q belong to this content alone, so a nested form
  // can't change the font of the content that places it.
  const WalkedFont* font = nullptr;
  std::vector<const WalkedFont*> stack;
  auto show = [&](const cs::ContentOperand& s) {
    auto [raw, isStr] = s.Str();
    // Operands that aren't strings are passed over, which lets the TJ branch hand in its spacing
    // numbers as well. Strings under a font that failed to load yield nothing.
    if (!isStr || !font || !font->font) return;
    const auto& f = *font->font;
    // Bytes are first grouped into codes, because in a composite font one code may take several
    // bytes.
    auto codes = f.BytesToCharcodes(doriziveze::common::ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    auto strings = f.CharcodesToStrings(codes);
    std::vector<model::Rune> runes;
    for (std::size_t i = 0; i < codes.size(); ++i) {
      if (ctx.onCode && *ctx.onCode) {
        // Text and code are paired by index, so CharcodesToStrings must return one text per code,
        // including those it can't map.
        ShownCode sc{ctx.page, font, codes[i], strings.texts[i], f.GetCharMetrics(codes[i]).first.Wx};
        (*ctx.onCode)(sc);
      }
    }
    std::string joined;
    for (auto& t : strings.texts) joined += t;
    std::vector<model::Rune> rs;
    for (char32_t c : doriziveze::internal::strutils::DecodeUTF8(joined)) rs.push_back(static_cast<model::Rune>(c));
    // Each shown string after the first is set off by a space, also inside one TJ: [(Hel) -20
    // (lo)] gives "Hel lo". The text therefore serves for comparing words only with that in mind.
    if (!ctx.text.empty() && ctx.text.back() != '\f') ctx.text += ' ';
    ctx.text += doriziveze::internal::textencoding::ExpandLigatures(rs);
  };
  // The product's processor runs the operations (its own graphics state, colour operators and
  // bounds); the handler follows only fonts and shown strings.
  auto contentRes = cs::NewModelResources(res);
  cs::ContentStreamProcessor proc(parsed.ops, limits);
  proc.AddHandler(cs::HandlerConditionEnumAllOperands, "",
                  [&](const cs::ContentStreamOperation& op, const cs::GraphicsState&,
                      const cs::ContentResources*) -> doriziveze::common::Status {
                    const auto& o = op.Operand;
                    if (o == "q") {
                      stack.push_back(font);
                    } else if (o == "Q") {
                      // A Q without a matching q leaves the font as it is.
                      if (!stack.empty()) {
                        font = stack.back();
                        stack.pop_back();
                      }
                    } else if (o == "Tf") {
                      if (op.Params.size() == 2) {
                        if (auto [name, isName] = op.Params[0].Name(); isName) {
                          auto [obj, found] = res->GetFontByName(name);
                          // A name the resources don't have clears the font, so the strings that
                          // follow are skipped instead of being read with the previous font's
                          // encoding.
                          font = found ? fontFor(obj) : nullptr;
                        }
                      }
                    } else if (o == "Tj" || o == "'") {
                      if (!op.Params.empty()) show(op.Params.back());
                    } else if (o == "\"") {
                      // This operator takes word spacing and character spacing before the string,
                      // so the string is the third operand.
                      if (op.Params.size() == 3) show(op.Params[2]);
                    } else if (o == "TJ") {
                      if (!op.Params.empty() && op.Params[0].Kind() == core::PdfObjectKind::Array) {
                        for (auto e : op.Params[0].Elements()) show(e);
                      }
                    } else if (o == "Do" && depth < kMaxFormDepth && op.Params.size() == 1) {
                      placeForm(op.Params[0].ToObject(), res, depth, ctx);
                    }
                    return {};
                  });
  // An operation the processor refuses ends this content; the text shown before it stays.
  (void)proc.Process(contentRes.get());
}

// Walks a form placed by Do as nested content. Images, unknown names and forms that can't be
// loaded are passed over, and the content that placed them goes on.
void FontWalker::placeForm(const core::PdfObjectPtr& operand, const std::shared_ptr<model::PdfPageResources>& res,
                           int depth, Ctx& ctx) {
  auto name = core::As<core::PdfObjectName>(operand);
  if (!name) return;
  auto [stream, kind] = res->GetXObjectByName(name->val);
  // A form already open further up is not entered again, which ends cycles such as A placing B
  // placing A.
  if (!stream || kind != model::XObjectTypeForm || ctx.placing.count(stream.get())) return;
  auto form = res->GetXObjectFormByName(name->val);
  if (!form) return;
  auto data = (*form)->GetContentStream();
  if (!data) return;
  ctx.placing.insert(stream.get());
  // A form without resources of its own uses those of the content that places it.
  walkContent(std::string(data->begin(), data->end()), (*form)->Resources ? (*form)->Resources : res, depth + 1, ctx);
  // Removed once the form is done, so a form placed twice in a row is walked twice and its text
  // appears twice.
  ctx.placing.erase(stream.get());
}

namespace {
// The normal appearance stream of an annotation, following /AS for a dictionary of states.
std::shared_ptr<core::PdfObjectStream> normalAppearance(const std::shared_ptr<core::PdfObjectDictionary>& annot) {
  if (auto [flags, ok] = core::GetIntVal(annot->Get("F")); ok && (flags & 2)) return nullptr;  // hidden
  auto [ap, isDict] = core::GetDict(annot->Get("AP"));
  if (!isDict) return nullptr;
  auto n = core::TraceToDirectObject(ap->Get("N"));
  // N is either the stream itself or a dictionary of states. With /AS /On the entry On is taken;
  // with no AS, or a state that has no stream, the annotation adds nothing.
  if (auto s = core::As<core::PdfObjectStream>(n)) return s;
  if (auto d = core::As<core::PdfObjectDictionary>(n)) {
    auto [as, ok] = core::GetNameVal(annot->Get("AS"));
    if (ok) return core::As<core::PdfObjectStream>(core::TraceToDirectObject(d->Get(as)));
  }
  return nullptr;
}
}  // namespace

// Returns the page's text, that of the content first and of the annotations after it, closed by a
// form feed. A page that can't be loaded gives the form feed alone, so joined results still hold
// one per page.
std::string FontWalker::WalkPage(int pageNumber, const std::function<void(const ShownCode&)>& onCode) {
  Ctx ctx;
  ctx.page = pageNumber;
  // Only the address is kept, which is enough because ctx ends with this call. An empty function
  // is allowed; show tests for it.
  ctx.onCode = &onCode;
  auto page = reader_.GetPage(pageNumber);
  if (!page) return "\f";
  // Content that can't be read is skipped, and the annotations are still walked.
  if (auto content = (*page)->GetAllContentStreams(); content) walkContent(*content, (*page)->Resources, 0, ctx);
  if (auto [annots, ok] = core::GetArray((*page)->Annots); ok) {
    for (const auto& a : annots->Elements()) {
      auto [annot, isDict] = core::GetDict(a);
      if (!isDict) continue;
      auto ap = normalAppearance(annot);
      if (!ap) continue;
      auto form = model::NewXObjectFormFromStream(ap);
      if (!form || !(*form)->Resources) continue;
      auto data = (*form)->GetContentStream();
      if (!data) continue;
      // walkContent is entered directly here, without placeForm, so the appearance has to be
      // marked as open by hand to keep it from placing itself.
      ctx.placing.insert(ap.get());
      walkContent(std::string(data->begin(), data->end()), (*form)->Resources, 1, ctx);
      ctx.placing.erase(ap.get());
    }
  }
  ctx.text += '\f';
  return ctx.text;
}

// Returns nothing: the fonts found are added to the walker's records by fontFor, and those already
// known stay where they are in the list.
void FontWalker::CollectPageFonts(int pageNumber) {
  // Every font object reachable from the page's resources, the forms they hold (and the forms
  // those hold) and the annotations' appearance streams, without reading any content: a font
  // that no content can reach is listed, as pdffonts lists it. An explicit stack bounded in
  // depth, and each dictionary and stream visited once, so cycles end.
  auto page = reader_.GetPage(pageNumber);
  if (!page) return;
  struct Pending {
    core::PdfObjectPtr fonts, xobjects;
    int depth;
  };
  std::vector<Pending> todo;
  std::unordered_set<const core::PdfObject*> seen;
  auto pushResources = [&](const core::PdfObjectPtr& resources, int depth) {
    auto [dict, ok] = core::GetDict(resources);
    // The depth is tested before the insert, so a dictionary refused for its depth isn't marked as
    // seen.
    if (!ok || depth > kMaxFormDepth || !seen.insert(dict.get()).second) return;
    todo.push_back({dict->Get("Font"), dict->Get("XObject"), depth});
  };
  auto pushStream = [&](const core::PdfObjectPtr& obj, int depth) {
    auto stream = core::As<core::PdfObjectStream>(core::TraceToDirectObject(obj));
    if (!stream || !stream->Dict || !seen.insert(stream.get()).second) return;
    // Only a Subtype that is present and differs from Form rules a stream out, such as an image.
    // Without the entry it is taken as a form.
    if (auto [sub, ok] = core::GetNameVal(stream->Get("Subtype")); ok && sub != "Form") return;
    pushResources(stream->Get("Resources"), depth);
  };
  // The page's own resources are not entered in seen, so a form sharing that dictionary queues it
  // once more; fontFor then just finds the same records.
  if (const auto& res = (*page)->Resources) todo.push_back({res->Font, res->XObject, 0});
  if (auto [annots, ok] = core::GetArray((*page)->Annots); ok) {
    for (const auto& a : annots->Elements()) {
      auto [annot, isDict] = core::GetDict(a);
      if (!isDict) continue;
      auto [ap, hasAP] = core::GetDict(annot->Get("AP"));
      if (!hasAP) continue;
      // Rollover and down appearances count here too, and below every state of each, while
      // WalkPage reads only the normal appearance in its current state.
      for (const char* kind : {"N", "R", "D"}) {
        auto appearance = core::TraceToDirectObject(ap->Get(kind));
        if (auto states = core::As<core::PdfObjectDictionary>(appearance)) {
          for (const auto& k : states->Keys()) pushStream(states->Get(k), 1);
        } else {
          pushStream(appearance, 1);
        }
      }
    }
  }
  // Depth first, the first dictionary first, so fonts are listed in the order they are met.
  std::reverse(todo.begin(), todo.end());
  while (!todo.empty()) {
    Pending p = std::move(todo.back());
    todo.pop_back();
    if (auto [fonts, ok] = core::GetDict(p.fonts); ok) {
      for (const auto& k : fonts->Keys()) {
        auto f = fonts->Get(k);
        // A name set to null counts as absent and gets no record.
        if (f && !core::As<core::PdfObjectNull>(core::TraceToDirectObject(f))) fontFor(f);
      }
    }
    if (auto [xobjects, ok] = core::GetDict(p.xobjects); ok) {
      // Only the entries added from here on are reversed, so the first form is popped first and
      // ahead of older work: [C] becomes [C X1 X2], then [C X2 X1], and X1 is next.
      std::size_t mark = todo.size();
      for (const auto& k : xobjects->Keys()) pushStream(xobjects->Get(k), p.depth + 1);
      std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
    }
  }
}

}  // namespace pdfprobe
