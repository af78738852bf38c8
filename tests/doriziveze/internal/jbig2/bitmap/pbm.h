// Reads a binary PBM (P4): its body is exactly the padded row layout of a Bitmap.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/bitmap/bitmap.h"

namespace doriziveze::internal::jbig2::bitmap::testing {

inline BitmapPtr ReadPBM(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::string magic;
  std::int64_t w = 0, h = 0;
  in >> magic >> w >> h;
  if (magic != "P4" || !in) return nullptr;
  in.get();  // the one white-space byte before the body
  std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  body.resize(static_cast<std::size_t>((w + 7) / 8 * h));
  auto b = NewWithData(w, h, std::move(body));
  return b ? *b : nullptr;
}

}  // namespace doriziveze::internal::jbig2::bitmap::testing
