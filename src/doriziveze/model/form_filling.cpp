// Filling the form's fields from a caller's values, and flattening them into page content.
#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

namespace {

// Every widget of the field takes the state `as` and is written again.
void setWidgetStates(PdfField& f, const PdfObjectPtr& as) {
  for (PdfAnnotationWidget* w : f.Annotations) {
    if (!w || !w->base) continue;
    w->base->AS = as;
    w->ToPdfObject();
  }
}

}  // namespace

Status fillFieldValue(PdfField& f, const PdfObjectPtr& val) {
  auto name = As<PdfObjectName>(val);
  auto str = As<PdfObjectString>(val);
  if (f.GetContext<PdfFieldText>()) {
    if (name) {
      Log.Debug("Unexpected: Got V as name -> converting to string '{}'", name->val);
      f.V = MakeEncodedString(name->val, true);
    } else if (str) {
      f.V = MakeEncodedString(str->Str(), true);
    } else {
      Log.Debug("ERROR: Unsupported text field V type: {} ({})", TypeName(val), val ? val->String() : "<nil>");
    }
  } else if (f.GetContext<PdfFieldButton>() || f.GetContext<PdfFieldChoice>()) {
    const bool button = f.GetContext<PdfFieldButton>() != nullptr;
    if (name) {
      if (name->val.empty()) return {};
      f.V = button ? PdfObjectPtr(name) : PdfObjectPtr(MakeString(name->val));
      setWidgetStates(f, name);
    } else if (str) {
      if (str->Str().empty()) return {};
      auto state = MakeName(str->Str());
      f.V = button ? PdfObjectPtr(state) : PdfObjectPtr(str);
      setWidgetStates(f, state);
    } else {
      Log.Debug("ERROR: UNEXPECTED {} -> {}", f.PartialName(), val ? val->String() : "<nil>");
      f.V = val;
    }
  } else if (f.GetContext<PdfFieldSignature>()) {
    Log.Debug("TODO: Signature appearance not supported yet: {}/{}", f.PartialName(), val ? val->String() : "<nil>");
  }
  return {};
}

Status PdfAcroForm::Fill(FieldValueProvider& provider) { return fill(provider, nullptr); }

Status PdfAcroForm::FillWithAppearance(FieldValueProvider& provider, FieldAppearanceGenerator& appGen) {
  return fill(provider, &appGen);
}

Status PdfAcroForm::fill(FieldValueProvider& provider, FieldAppearanceGenerator* appGen) {
  auto values = provider.FieldValues();
  if (!values) return values.error();
  for (PdfField* f : AllFields()) {
    auto it = values->find(f->PartialName());
    if (it == values->end()) {
      if (auto full = f->FullName()) it = values->find(*full);
    }
    if (it == values->end()) {
      Log.Debug("WARN: form field {} not found in the provider. Skipping.", f->PartialName());
      continue;
    }
    (void)fillFieldValue(*f, it->second);
    if (!appGen) continue;
    for (PdfAnnotationWidget* w : f->Annotations) {
      if (!w || !w->base) continue;
      auto ap = appGen->GenerateAppearanceDict(*this, *f, *w);
      if (!ap) return ap.error();
      w->base->AP = *ap;
      w->ToPdfObject();
    }
  }
  return {};
}

Result<activeAppearance> getAnnotationActiveAppearance(const PdfAnnotation& annot) {
  auto ap = As<PdfObjectDictionary>(TraceToDirectObject(annot.AP));
  if (!ap) return Error("field missing AP dictionary");
  auto rectArr = As<PdfObjectArray>(TraceToDirectObject(annot.Rect));
  if (!rectArr || rectArr->Len() != 4) return Error("rect invalid");
  auto rect = NewPdfRectangle(rectArr->Elements());
  if (!rect) return rect.error();
  activeAppearance out;
  auto n = TraceToDirectObject(ap->Get("N"));
  std::shared_ptr<PdfObjectStream> stream = As<PdfObjectStream>(n);
  if (!stream) {
    auto states = As<PdfObjectDictionary>(n);
    if (!states) {
      Log.Debug("Invalid type for N: {}", TypeName(n));
      return Error(ErrTypeError);
    }
    auto as = As<PdfObjectName>(TraceToDirectObject(annot.AS));
    if (!as) return out;
    auto v = states->Get(as->val);
    if (!v) {
      Log.Debug("ERROR: AS state not specified in AP dict - ignoring");
      return out;
    }
    stream = As<PdfObjectStream>(ResolveReference(v));
    if (!stream) {
      Log.Debug("ERROR: Unable to access appearance stream for {}", as->val);
      return Error("stream missing");
    }
  }
  auto form = NewXObjectFormFromStream(stream);
  if (!form) return form.error();
  out.form = std::move(*form);
  out.rect = *rect;
  return out;
}

namespace {

// Four or six numbers of an array, each traced; none when it is not such an array.
std::optional<std::vector<double>> numbers(const PdfObjectPtr& o, std::size_t n) {
  auto arr = As<PdfObjectArray>(TraceToDirectObject(o));
  if (!arr || static_cast<std::size_t>(arr->Len()) != n) return std::nullopt;
  auto v = arr->GetAsFloat64Slice();
  if (!v) return std::nullopt;
  for (double x : *v) {
    if (!std::isfinite(x)) return std::nullopt;
  }
  return *v;
}

double clean(double v) { return v == 0 ? 0 : v; }  // no "-0.000000"

// The cm line that puts the appearance where the annotation is: its /BBox transformed by its
// /Matrix, mapped onto the rectangle. Without a usable box the appearance is only moved to
// the rectangle's lower-left corner.
std::string placement(const XObjectForm& form, const PdfRectangle& r) {
  const double x0 = std::min(r.Llx, r.Urx), y0 = std::min(r.Lly, r.Ury);
  const double x1 = std::max(r.Llx, r.Urx), y1 = std::max(r.Lly, r.Ury);
  double a = 1, d = 1, e = x0, f = y0;
  auto bbox = numbers(form.BBox, 4);
  auto m = form.Matrix ? numbers(form.Matrix, 6) : std::optional<std::vector<double>>(std::vector<double>{1, 0, 0, 1, 0, 0});
  if (bbox && m) {
    const auto& M = *m;
    double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (double x : {(*bbox)[0], (*bbox)[2]}) {
      for (double y : {(*bbox)[1], (*bbox)[3]}) {
        double tx = M[0] * x + M[2] * y + M[4], ty = M[1] * x + M[3] * y + M[5];
        bx0 = std::min(bx0, tx), bx1 = std::max(bx1, tx), by0 = std::min(by0, ty), by1 = std::max(by1, ty);
      }
    }
    const double bw = bx1 - bx0, bh = by1 - by0;
    if (bw > 0 && bh > 0 && std::isfinite(bw) && std::isfinite(bh)) {
      double sa = (x1 - x0) / bw, sd = (y1 - y0) / bh;
      double se = x0 - sa * bx0, sf = y0 - sd * by0;
      if (std::isfinite(sa) && std::isfinite(sd) && std::isfinite(se) && std::isfinite(sf)) {
        a = sa, d = sd, e = se, f = sf;
      }
    }
  }
  return fmt::format("{:.6f} {:.6f} {:.6f} {:.6f} {:.6f} {:.6f} cm", clean(a), 0.0, 0.0, clean(d), clean(e), clean(f));
}

// Appends lines to the page's content after wrapping what is there in q ... Q, so that a page
// that leaves its graphics state changed (a cm without its Q) does not move what is appended.
// The page's own drawing is the same: the pair only saves and restores the state around it.
Status appendInDefaultSpace(PdfPage& page, const std::string& lines) {
  auto texts = page.GetContentStreams();
  if (!texts) return texts.error();
  if (texts->empty()) return page.SetContentStreams({lines}, NewFlateEncoder());
  texts->front().insert(0, "q\n");
  texts->back() += "\nQ\n";
  texts->back() += lines;
  return page.SetContentStreams(*texts, NewFlateEncoder());
}

bool neverDrawn(PdfAnnotation* a) {
  return a->GetContext<PdfAnnotationPopup>() || a->GetContext<PdfAnnotationLink>() ||
         a->GetContext<PdfAnnotationProjection>();
}

}  // namespace

Status PdfReader::FlattenFields(bool allannots, FieldAppearanceGenerator* appgen) {
  // Each target annotation, with whether its field has a value.
  std::unordered_map<const PdfAnnotation*, bool> targets;
  if (AcroForm) {
    for (PdfField* f : AcroForm->AllFields()) {
      for (PdfAnnotationWidget* w : f->Annotations) {
        if (!w || !w->base) continue;
        targets[w->base] = f->V != nullptr;
        if (!appgen) continue;
        auto ap = appgen->GenerateAppearanceDict(*AcroForm, *f, *w);
        if (!ap) return ap.error();
        w->base->AP = *ap;
      }
    }
  }
  if (allannots) {
    for (auto& page : PageList) {
      auto annots = page->GetAnnotations();
      if (!annots) return annots.error();
      for (PdfAnnotation* a : *annots) targets[a] = true;
    }
  }
  for (auto& page : PageList) {
    if (appgen) {
      if (auto st = appgen->WrapContentStream(*page); !st) return st.error();
    }
    auto annots = page->GetAnnotations();
    if (!annots) return annots.error();
    if (!page->Resources) page->Resources = NewPdfPageResources();
    std::vector<PdfAnnotation*> keep;
    std::string lines;
    int lastName = 0;
    for (PdfAnnotation* a : *annots) {
      auto target = targets.find(a);
      if (target == targets.end()) {
        keep.push_back(a);
        continue;
      }
      if (neverDrawn(a)) continue;
      auto app = getAnnotationActiveAppearance(*a);
      if (!app) {
        if (target->second) {
          Log.Debug("ERROR Annotation without appearance stream, err : {} - skipping over", app.error().message());
        } else {
          Log.Trace("Field without V -> annotation without appearance stream - skipping over");
        }
        continue;
      }
      if (!app->form) continue;
      // Names only grow on a page: every name up to the last one given is taken.
      std::string name = page->Resources->generateXObjectNameAfter(lastName);
      lastName = std::stoi(name.substr(4));
      // Content that paints an XObject never stored would be reported as success.
      if (auto st = page->Resources->SetXObjectFormByName(name, *app->form); !st) return st.error();
      if (!lines.empty()) lines += '\n';
      lines += "q\n" + placement(*app->form, *app->rect) + "\n/" + name + " Do\nQ";
      if (app->form->Resources) {
        if (auto fonts = As<PdfObjectDictionary>(TraceToDirectObject(app->form->Resources->Font))) {
          for (const auto& key : fonts->Keys()) {
            if (page->Resources->GetFontByName(key).second) continue;
            (void)page->Resources->SetFontByName(key, fonts->Get(key));
          }
        }
      }
    }
    // One append per page: the same text as one per annotation, decoding the content once.
    if (!lines.empty()) {
      if (auto st = appendInDefaultSpace(*page, lines); !st) return st.error();
    }
    page->annotations = std::move(keep);
  }
  retireForm();
  return {};
}

}  // namespace doriziveze::model
