// Bytes decoded into text marks of any text, box, size and orientation, laid out into the page
// text and the view records under the fuzzing limits: the text ends with "\n\n", and the view
// marks, concatenated, are the text at their offsets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "doriziveze/extractor/text_layout.h"

using namespace doriziveze;
using namespace doriziveze::extractor;

namespace {

// Letters, white space, hyphens, spacing accents and multi-byte text.
const char* const kTexts[] = {"a", "b", "Q", "1", " ", "", "-", "\xC2\xAD", "\xE2\x80\x90", "\xC2\xB4", "\xC2\xA8",
                              "`", "e", "\xC3\xA9", "\xEF\xAC\x81", "\xE2\x80\x83", "ab", ".", "\xE6\x97\xA5", "x"};

struct reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::int16_t i16() { return static_cast<std::int16_t>(byte() | (byte() << 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 15)) return 0;
  reader in{data, size};
  // The page: mostly the letter size, sometimes odd (the layout must not assume a sane box).
  PdfRectangle page{0, 0, 612, 792};
  if (in.byte() & 1) page = {static_cast<double>(in.i16()), static_cast<double>(in.i16()),
                             static_cast<double>(in.i16()), static_cast<double>(in.i16())};
  std::vector<textMark> marks;
  while (in.n >= 8) {
    textMark m;
    std::uint8_t t = in.byte();
    m.text = kTexts[t % (sizeof kTexts / sizeof kTexts[0])];
    double x = in.i16() / 8.0, y = in.i16() / 8.0;
    double w = in.byte() / 16.0;
    std::uint8_t fsb = in.byte();
    double fs = fsb == 255 ? 1e30 : fsb / 8.0;
    m.orient = 90 * (in.byte() & 3);
    m.box = {x, y, x + w, y + fs};
    m.fontsize = fs;
    marks.push_back(std::move(m));
  }
  pageViews v = layoutPage(marks, page, common::Limits::Fuzzing(), true);
  if (v.text.size() < 2 || v.text.compare(v.text.size() - 2, 2, "\n\n") != 0) __builtin_trap();
  std::string joined;
  for (const TextMark& m : v.marks) {
    if (m.Offset != static_cast<std::int64_t>(joined.size())) __builtin_trap();
    joined += m.Text;
  }
  if (joined != v.text) __builtin_trap();
  return 0;
}
