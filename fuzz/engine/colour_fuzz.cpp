// Opens a PDF under the fuzzing limits and walks it as `pdfprobe colour` does: every colour
// space converts the corners of its decode array and a tiny image, every function is
// evaluated at the corners of its domain.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../tools/pdfprobe/colour_walk.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"
#include "doriziveze/model/pattern.h"

using namespace doriziveze;

namespace {

// Calls f with every corner of the boxes given by (min, max) pairs; at most 2^8 corners.
template <class F>
void corners(const std::vector<double>& pairs, F f) {
  std::size_t n = pairs.size() / 2;
  std::size_t bits = n > 8 ? 8 : n;
  std::vector<double> v(n);
  for (std::size_t mask = 0; mask < (std::size_t{1} << bits); ++mask) {
    for (std::size_t i = 0; i < n; ++i) v[i] = pairs[2 * i + ((i < bits && (mask >> i & 1)) ? 1 : 0)];
    f(v);
  }
}

void exercise(model::PdfColorspace& cs) {
  corners(cs.DecodeArray(), [&cs](const std::vector<double>& v) {
    auto c = cs.ColorFromFloats(v);
    if (c) (void)cs.ColorToRGB(*c);
  });
  int n = cs.GetNumComponents();
  if (n < 1 || n > 32) return;
  for (int bits : {1, 8, 16}) {
    model::Image img;
    img.Width = 2;
    img.Height = 2;
    img.BitsPerComponent = bits;
    img.ColorComponents = n;
    img.Data.resize(static_cast<std::size_t>(n * bits / 2 + 1));
    for (std::size_t i = 0; i < img.Data.size(); ++i) img.Data[i] = static_cast<std::uint8_t>(i * 77 + 13);
    (void)cs.ImageToRGB(img);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  auto p = core::NewParser(common::MemoryReadSeeker::View(common::ByteView(data, size)), common::Limits::Fuzzing());
  if (!p) return 0;
  pdfprobe::WalkColour(**p, [](const pdfprobe::ColourItem& item) {
    // Loaded and written back into the fuzz input's own objects.
    if (item.object_kind == pdfprobe::ColourItem::Object::Shading) {
      if (auto s = model::newPdfShadingFromPdfObject(item.value)) (void)(*s)->context->ToPdfObject();
      return;
    }
    if (item.object_kind == pdfprobe::ColourItem::Object::Pattern) {
      if (auto pat = model::newPdfPatternFromPdfObject(item.value)) {
        (void)(*pat)->context->ToPdfObject();
        if (auto* t = (*pat)->GetAsTilingPattern()) {
          if (auto c = t->GetContentStreamWithEncoder()) (void)t->SetContentStream(c->first, c->second);
        }
      }
      return;
    }
    if (item.isFunction) {
      auto f = model::newPdfFunctionFromPdfObject(item.value);
      if (!f) return;
      std::vector<double> domain;
      if (auto* t0 = dynamic_cast<model::PdfFunctionType0*>(f->get())) domain = t0->Domain;
      if (auto* t2 = dynamic_cast<model::PdfFunctionType2*>(f->get())) domain = t2->Domain;
      if (auto* t4 = dynamic_cast<model::PdfFunctionType4*>(f->get())) domain = t4->Domain;
      corners(domain, [&f](const std::vector<double>& x) { (void)(*f)->Evaluate(x); });
      (void)(*f)->ToPdfObject();
      return;
    }
    auto cs = model::NewPdfColorspaceFromPdfObject(item.value);
    if (!cs) return;
    exercise(**cs);
  }, true);
  return 0;
}
