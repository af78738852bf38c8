/*
 * Turns JPEG data into raw sample rows and back for PDF streams, leaving the JPEG work itself to
 * jpegReadHeader, jpegDecode and jpegEncode. The encoder's public fields are the shared state:
 * newDCTEncoderFromStream fills them from the JPEG header, UpdateParams overrides them from a
 * dictionary, and both directions read them as the layout of the raw side. When decoding, a
 * component count of 1, 3 or 4 must match the image's colour model or the call ends in an error.
 * When encoding, Width and Height must have been set first, because their initial 0 is refused.
 */
#include "doriziveze/core/dct_encoder.h"

#include <algorithm>
#include <limits>
#include <string>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_codecs.h"
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::core {
namespace {

using common::Log;

constexpr ErrorId kColorTypeError{"color type error"};

// Clamps instead of casting: where size_t has 32 bits, a cast of 0x100000000 would turn a 4 GiB
// limit into 0.
std::size_t sizeCap(std::uint64_t v) {
  return v > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                     : static_cast<std::size_t>(v);
}

// A value that GetNumberAsInt64 rejects leaves the field alone, so a partial dictionary changes
// just the entries it holds.
void takeInt(const std::shared_ptr<PdfObjectDictionary>& d, std::string_view key, int& field) {
  auto v = GetNumberAsInt64(d->Get(key));
  if (!v) return;
  // Values beyond int cannot describe an image; they leave the field as it was.
  if (v.value() < std::numeric_limits<int>::min() || v.value() > std::numeric_limits<int>::max()) return;
  field = static_cast<int>(v.value());
}

}  // namespace

std::shared_ptr<DCTEncoder> NewDCTEncoder() { return std::make_shared<DCTEncoder>(); }

// Size, component count and depth are not written here; they stay in the encoder's fields.
std::shared_ptr<PdfObjectDictionary> DCTEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName("DCTDecode"));
  return d;
}

// Values are stored unchecked: a Width of -1 is refused later by EncodeBytes, and a Quality of 500
// is clamped to 100 by jpegEncode.
void DCTEncoder::UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) {
  if (!params) return;
  takeInt(params, "ColorComponents", ColorComponents);
  takeInt(params, "BitsPerComponent", BitsPerComponent);
  takeInt(params, "Width", Width);
  takeInt(params, "Height", Height);
  takeInt(params, "Quality", Quality);
}

// Works in three stages: size checks on the header, the decode, then a plain copy once the colour
// model is known to match. The result has ColorComponents * BitsPerComponent / 8 bytes per pixel.
Result<Bytes> DCTEncoder::DecodeBytes(ByteView encoded) const {
  const Limits& lim = limits();
  if (BitsPerComponent != 8 && BitsPerComponent != 16) {
    return Error("unsupported BitsPerComponent for DCT data (" + std::to_string(BitsPerComponent) + ")");
  }
  // Reading the header decodes no pixels, so an image that declares a huge size is turned away
  // before memory is taken for it.
  auto hdr = jpegReadHeader(encoded);
  if (!hdr) {
    Log.Debug("Error decoding image: {}", hdr.error().message());
    return hdr.error();
  }
  const std::uint64_t w = static_cast<std::uint64_t>(hdr->width);
  const std::uint64_t h = static_cast<std::uint64_t>(hdr->height);
  if (auto s = common::CheckLimit(w * h, lim.maxImagePixels, "JPEG image pixels"); !s) return s.error();
  // The output size follows the encoder's fields, the pixels the decoded image.
  if (ColorComponents < 0 || ColorComponents > 64) {
    return Error("unsupported ColorComponents for DCT data (" + std::to_string(ColorComponents) + ")");
  }
  // Example: 100 x 50 pixels with 3 components of 8 bits give 3 * 8 * 50 * 100 / 8 = 15000 bytes.
  const std::uint64_t outSize =
      static_cast<std::uint64_t>(ColorComponents) * static_cast<std::uint64_t>(BitsPerComponent) * h * w / 8;
  if (auto s = common::CheckLimit(outSize, lim.maxStreamDecodedBytes, "decoded stream size"); !s) return s.error();

  // The image's own component count decides how much jpegDecode writes, and it may differ from
  // ColorComponents, so the byte limit is passed down as well as checked above.
  auto img = jpegDecode(encoded, sizeCap(lim.maxStreamDecodedBytes));
  if (!img) {
    Log.Debug("Error decoding image: {}", img.error().message());
    return img.error();
  }
  Bytes out(static_cast<std::size_t>(outSize), 0);
  const std::size_t pixels = static_cast<std::size_t>(w * h);
  if (pixels == 0) return out;
  const JpegColorModel model = img->header.model;
  const bool gray = model == JpegColorModel::kGray;
  // YCbCr counts as RGB because jpegDecode has libjpeg convert it: pix holds R, G, B in both
  // cases.
  const bool rgb = model == JpegColorModel::kRGB || model == JpegColorModel::kYCbCr;
  const bool cmyk = model == JpegColorModel::kCMYK;
  const Bytes& pix = img->pix;
  // The model tests protect the copies: 3 components asked of a gray image would read 3 * pixels
  // bytes from a buffer that holds just pixels bytes.
  switch (ColorComponents) {
    case 1:
      // libjpeg decodes 8-bit samples only, so a 16-bit request never meets a matching pixel.
      if (BitsPerComponent == 16 || !gray) return Error(kColorTypeError);
      std::copy(pix.begin(), pix.begin() + static_cast<std::ptrdiff_t>(pixels), out.begin());
      break;
    case 3:
      if (BitsPerComponent == 16 || !rgb) return Error(kColorTypeError);
      std::copy(pix.begin(), pix.begin() + static_cast<std::ptrdiff_t>(3 * pixels), out.begin());
      break;
    case 4:
      // libjpeg hands CMYK samples over as stored, which is Adobe's inverted form (255 = no
      // ink): already the complement of the ink values.
      if (!cmyk) return Error(kColorTypeError);
      std::copy(pix.begin(), pix.begin() + static_cast<std::ptrdiff_t>(4 * pixels), out.begin());
      break;
    default:
      break;  // nothing is written for other component counts
  }
  return out;
}

Result<Bytes> DCTEncoder::DecodeStream(const PdfObjectStream& s) const { return DecodeBytes(s.Stream); }

// Reduces the input to 8-bit samples in a buffer of exactly the size jpegEncode demands. Input
// that is too short leaves the remaining samples 0, and bytes past the last pixel are ignored.
Result<Bytes> DCTEncoder::EncodeBytes(ByteView data) const {
  if (ColorComponents != 1 && ColorComponents != 3 && ColorComponents != 4) return Error("unsupported");
  // This changes the field itself, so a later DecodeBytes on the same encoder sees 8 too.
  if (BitsPerComponent < 8) BitsPerComponent = 8;
  if (Width <= 0 || Height <= 0) return Error("invalid JPEG image size");
  const std::uint64_t pixels = static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(Height);
  if (auto s = common::CheckLimit(pixels, limits().maxImagePixels, "JPEG image pixels"); !s) return s.error();
  const std::size_t comps = static_cast<std::size_t>(ColorComponents);
  const std::size_t sampleBytes = BitsPerComponent >= 16 ? 2 : 1;
  // The step from one input pixel to the next: 3 components of 16 bits take 6 bytes, with the high
  // bytes at offsets 0, 2 and 4.
  std::size_t pixelBytes = comps * static_cast<std::size_t>(BitsPerComponent) / 8;
  if (pixelBytes == 0) pixelBytes = 1;
  Bytes pix(static_cast<std::size_t>(pixels) * comps, 0);
  std::size_t n = 0;
  for (std::size_t off = 0; off + pixelBytes <= data.size() && n < pixels; off += pixelBytes, ++n) {
    for (std::size_t c = 0; c < comps; ++c) {
      // 16-bit samples are big-endian; an 8-bit JPEG keeps their high byte.
      const std::size_t at = off + c * sampleBytes;
      pix[n * comps + c] = at < data.size() ? data[at] : 0;
    }
  }
  return jpegEncode(pix, Width, Height, ColorComponents, Quality);
}

// Without a stream or its dictionary the default fields stand. Otherwise the JPEG header, not the
// dictionary, decides layout and size.
Result<std::shared_ptr<DCTEncoder>> newDCTEncoderFromStream(const PdfObjectStream* streamObj,
                                                            const MultiEncoder* multiEnc) {
  auto enc = NewDCTEncoder();
  if (streamObj == nullptr || !streamObj->Dict) return enc;
  // Declared outside the branch because data becomes a view of it and is still read by
  // jpegReadHeader below.
  Bytes decoded;
  ByteView data(streamObj->Stream);
  if (multiEnc != nullptr) {
    auto r = multiEnc->DecodeBytes(streamObj->Stream);
    if (!r) return r.error();
    decoded = std::move(r.value());
    data = ByteView(decoded);
  }
  auto hdr = jpegReadHeader(data);
  if (!hdr) {
    Log.Debug("Error decoding file: {}", hdr.error().message());
    return hdr.error();
  }
  switch (hdr->model) {
    case JpegColorModel::kRGB: enc->ColorComponents = 3; enc->BitsPerComponent = 8; break;
    case JpegColorModel::kRGB16: enc->ColorComponents = 3; enc->BitsPerComponent = 16; break;
    case JpegColorModel::kGray: enc->ColorComponents = 1; enc->BitsPerComponent = 8; break;
    case JpegColorModel::kGray16: enc->ColorComponents = 1; enc->BitsPerComponent = 16; break;
    case JpegColorModel::kCMYK: enc->ColorComponents = 4; enc->BitsPerComponent = 8; break;
    case JpegColorModel::kYCbCr: enc->ColorComponents = 3; enc->BitsPerComponent = 8; break;
    default: return Error("unsupported color model");
  }
  enc->Width = hdr->width;
  enc->Height = hdr->height;
  // JpegHeader carries no quality, so encoding again starts from this value.
  enc->Quality = 75;
  return enc;
}

Result<std::shared_ptr<StreamEncoder>> newDCTEncoderFromStreamHook(const PdfObjectStream* streamObj,
                                                                   const MultiEncoder* chain) {
  auto r = newDCTEncoderFromStream(streamObj, chain);
  if (!r) return r.error();
  return std::shared_ptr<StreamEncoder>(r.value());
}

}  // namespace doriziveze::core
