// Bytes as an embedded TrueType program: the reader and the encoding it gives a simple font.
#include <cstddef>
#include <cstdint>

#include "doriziveze/model/internal/fonts/ttf.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = model::internal::fonts::ParseTrueType(common::ByteView(data, size), common::Limits::Fuzzing());
  if (!f) return 0;
  if (auto enc = f->MakeEncoder(); enc) {
    for (unsigned c = 0; c < 256; ++c) (void)(*enc)->CharcodeToRune(static_cast<internal::textencoding::CharCode>(c));
  }
  (void)f->String();
  return 0;
}
