// A page content and a form content (split at the first "%%FORM") through the content-stream
// parser, with every inline image's decoder made and run, under the fuzzing limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/contentstream/parser.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t cut = in.find("%%FORM");
  std::string_view parts[2] = {in.substr(0, cut), cut == in.npos ? std::string_view() : in.substr(cut)};
  for (std::string_view content : parts) {
    contentstream::ContentStreamParser p(content, common::Limits::Fuzzing());
    auto r = p.Parse();
    for (const auto& op : r.ops) {
      if (op.Operand != "BI" || op.Params.empty() || op.Params.back()->Kind() != core::PdfObjectKind::Foreign) {
        continue;
      }
      auto& img = static_cast<const contentstream::ContentStreamInlineImage&>(*op.Params.back());
      (void)img.String();
      (void)img.IsMask();
      (void)img.GetColorSpace(nullptr);
      (void)img.ToImage(nullptr);
    }
  }
  return 0;
}
