// Byte-level codecs behind the RunLength, ASCIIHex, ASCII85 and DCT stream filters. Each
// decoder bounds its output by maxOut bytes and fails rather than grow past it.
// Thread safety: stateless functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"

namespace doriziveze::core {

using common::Bytes;
using common::ByteView;

[[nodiscard]] common::Result<Bytes> runLengthDecode(ByteView in, std::size_t maxOut);
Bytes runLengthEncode(ByteView in);

[[nodiscard]] common::Result<Bytes> asciiHexDecode(ByteView in);
Bytes asciiHexEncode(ByteView in);

[[nodiscard]] common::Result<Bytes> ascii85Decode(ByteView in, std::size_t maxOut);
Bytes ascii85Encode(ByteView in);

// What a JPEG header says of its image.
enum class JpegColorModel { kGray, kGray16, kRGB, kRGB16, kYCbCr, kCMYK, kOther };
struct JpegHeader {
  JpegColorModel model = JpegColorModel::kOther;
  int width = 0;
  int height = 0;
  int components = 0;
};
[[nodiscard]] common::Result<JpegHeader> jpegReadHeader(ByteView data);

// The decoded samples of a JPEG, row by row: 1 byte per pixel for gray, 3 (R, G, B) for colour,
// 4 for CMYK as the file stores them (Adobe's inverted form, 255 = no ink). Images whose
// width * height * components exceeds maxOut are refused before decoding.
struct JpegImage {
  JpegHeader header;
  Bytes pix;
};
[[nodiscard]] common::Result<JpegImage> jpegDecode(ByteView data, std::size_t maxOut);

// Encodes 8-bit samples (components 1, 3 or 4; CMYK in Adobe's inverted form) as a JPEG.
// REQUIRES: pix holds width * height * components bytes.
[[nodiscard]] common::Result<Bytes> jpegEncode(ByteView pix, int width, int height,
                                               int components, int quality);

}  // namespace doriziveze::core
