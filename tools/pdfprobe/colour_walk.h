// The walk of `pdfprobe colour`, shared with the colour fuzz target: every object of a file
// resolved deep, as the document reader resolves them at open, and every colour space and
// function object in it, and on request every shading and pattern object, in object-number
// order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "doriziveze/core/parser.h"

namespace pdfprobe {

struct ColourItem {
  std::int64_t object = 0;  // the number of the object the item stands in
  std::string key;          // the ColorSpace entry's name, "ColorSpace", or "-" for a function object
  bool isFunction = false;
  doriziveze::core::PdfObjectPtr value;  // what the loader is handed
  // Set only in walks with patterns: the item is a shading or a pattern object (key "-").
  enum class Object { None, Shading, Pattern } object_kind = Object::None;
};

// Calls `visit` for each colour space (each entry of a ColorSpace dictionary, every other
// ColorSpace value) and each function object (an indirect dictionary or a stream with a
// FunctionType). The walk of one object stops at the indirect objects and streams inside it,
// which are walked under their own numbers. withPatterns adds each shading object (an
// indirect dictionary or a stream with a ShadingType) and pattern object (with a PatternType).
inline void WalkColour(doriziveze::core::PdfParser& p, const std::function<void(const ColourItem&)>& visit,
                       bool withPatterns = false) {
  namespace core = doriziveze::core;
  core::TraversedSet seen;
  for (auto n : p.GetObjectNums()) {
    auto o = p.LookupByNumber(n);
    if (!o || !*o) continue;
    (void)core::ResolveReferencesDeep(*o, &seen);
    auto dictOf = [](const core::PdfObjectPtr& x) -> std::shared_ptr<core::PdfObjectDictionary> {
      if (auto s = core::As<core::PdfObjectStream>(x)) return s->Dict;
      if (auto io = core::As<core::PdfIndirectObject>(x)) return core::As<core::PdfObjectDictionary>(io->Inner);
      return core::As<core::PdfObjectDictionary>(x);
    };
    if (auto d = dictOf(*o); d && d->Get("FunctionType")) visit({n, "-", true, *o});
    if (auto d = dictOf(*o); withPatterns && d && o->get()->Kind() != core::PdfObjectKind::Dictionary) {
      if (d->Get("ShadingType")) visit({n, "-", false, *o, ColourItem::Object::Shading});
      if (d->Get("PatternType")) visit({n, "-", false, *o, ColourItem::Object::Pattern});
    }
    // Depth-first over the object's own containers, in key and element order.
    std::vector<core::PdfObjectPtr> work{*o};
    bool top = true;
    while (!work.empty()) {
      auto x = work.back();
      work.pop_back();
      if (!x) continue;
      if (!top && (x->Kind() == core::PdfObjectKind::IndirectObject || x->Kind() == core::PdfObjectKind::Stream)) continue;
      top = false;
      std::vector<core::PdfObjectPtr> children;
      if (auto io = core::As<core::PdfIndirectObject>(x)) {
        children.push_back(io->Inner);
      } else if (auto arr = core::As<core::PdfObjectArray>(x)) {
        children = arr->Elements();
      } else if (auto d = dictOf(x)) {
        for (const auto& k : d->Keys()) {
          auto v = d->Get(k);
          if (k == "ColorSpace") {
            auto csDict = core::As<core::PdfObjectDictionary>(core::TraceToDirectObject(v));
            if (csDict) {
              for (const auto& name : csDict->Keys()) visit({n, name, false, csDict->Get(name)});
            } else if (v) {
              visit({n, "ColorSpace", false, v});
            }
            continue;
          }
          children.push_back(v);
        }
      }
      for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
    }
  }
}

}  // namespace pdfprobe
