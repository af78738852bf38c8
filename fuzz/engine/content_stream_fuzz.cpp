// A page content and a form content (split at the first "%%FORM") through the content-stream
// parser, the processor and the text walk over resources built here (a font, the form as /Fm1,
// a colour space as /CS0), with every inline image's colour space, decoder and image made,
// under the fuzzing limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/contentstream/parser.h"
#include "doriziveze/extractor/extractor.h"
#include "engine/content_fuzz_doubles.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t cut = in.find("%%FORM");
  std::string_view page = in.substr(0, cut);
  std::string_view formContent = cut == in.npos ? std::string_view() : in.substr(cut);
  for (std::string_view content : {page, formContent}) {
    contentstream::ContentStreamParser p(content, common::Limits::Fuzzing());
    auto r = p.Parse();
    for (const auto& op : r.ops) {
      if (op.Operand != "BI" || op.Params.empty() || !op.Params.back().InlineImage()) continue;
      auto& img = *op.Params.back().InlineImage();
      (void)img.String();
      (void)img.GetColorSpace(nullptr);
      (void)img.ToImage(nullptr);
    }
  }
  fuzzdoubles::Loader loader;
  extractor::DocumentCache cache(&loader, common::Limits::Fuzzing());
  auto res = fuzzdoubles::MakeResources(formContent);
  extractor::Extractor e(std::string(page), res, {0, 0, 612, 792}, &cache);
  auto t = e.ExtractPageText();
  if (t) {
    for (const auto& m : t->pageText.marks) (void)m.ToTextMark().String();
  }
  return 0;
}
