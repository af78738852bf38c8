// JPEG reading and writing over libjpeg-turbo. The library reports fatal errors through
// error_exit, which by default ends the process: ours jumps back to the caller with the
// library's message. Only plain C values live in the frames between setjmp and longjmp.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "doriziveze/core/filter_codecs.h"

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace doriziveze::core {
namespace {

// Progressive files may carry any number of scans; each one costs a pass over the image.
constexpr int kMaxScans = 500;
// Working memory libjpeg may take for one image beyond the output buffer.
constexpr long kMaxJpegMemory = 512L << 20;

// pub must stay the first member: libjpeg knows just the jpeg_error_mgr pointer, and the handlers
// cast it back to ErrorMgr to reach jump and message.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp of runDecode or
// runEncode, whose frame is still active because library calls are made from there.
extern "C" void dzJpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings and traces would go to stderr by default; the engine keeps its diagnostics quiet.
extern "C" void dzJpegOutputMessage(j_common_ptr) {}

// libjpeg calls this repeatedly while it works, which makes it a place to stop a file in the
// middle. Scan 501 ends the decode the same way as a library error.
extern "C" void dzJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
      auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
      std::snprintf(err->message, sizeof err->message, "too many scans in JPEG data");
      std::longjmp(err->jump, 1);
    }
  }
}

// jpeg_std_error fills in the whole table, so the two replacements must come after it. This has to
// run before the jpeg_create call, which can already report an error.
void installErrors(j_common_ptr cinfo, ErrorMgr* err) {
  cinfo->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = dzJpegErrorExit;
  err->pub.output_message = dzJpegOutputMessage;
  err->message[0] = '\0';
}

// YCCK is grouped with CMYK because libjpeg can convert it to CMYK on output.
JpegColorModel modelOf(const jpeg_decompress_struct& d) {
  switch (d.jpeg_color_space) {
    case JCS_GRAYSCALE: return JpegColorModel::kGray;
    case JCS_RGB: return JpegColorModel::kRGB;
    case JCS_YCbCr: return JpegColorModel::kYCbCr;
    case JCS_CMYK:
    case JCS_YCCK: return JpegColorModel::kCMYK;
    default: return JpegColorModel::kOther;
  }
}

// Kept on the heap by decode: locals changed between setjmp and longjmp would have indeterminate
// values after the jump, while this memory keeps what was written to it.
struct DecodeState {
  jpeg_decompress_struct d;
  ErrorMgr err;
  jpeg_progress_mgr progress;
};

// Reads the header and, with out set, the whole image into out (sized by the caller once the
// header is known through sizeFor). Returns false with err.message on failure.
bool runDecode(DecodeState* st, const unsigned char* data, unsigned long size, JpegHeader* hdr,
               std::size_t maxOut, Bytes* out) {
  installErrors(reinterpret_cast<j_common_ptr>(&st->d), &st->err);
  // setjmp returns 0 at first and 1 after a jump from a handler. Destroying works even if creation
  // failed, because the caller zeroed the state.
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(&st->d);
    return false;
  }
  jpeg_create_decompress(&st->d);
  // Set after jpeg_create_decompress, which clears the structure apart from a few fields such as
  // err.
  st->progress.progress_monitor = dzJpegProgress;
  st->d.progress = &st->progress;
  st->d.mem->max_memory_to_use = kMaxJpegMemory;
  jpeg_mem_src(&st->d, data, size);
  // TRUE makes a file that holds tables but no image an error.
  jpeg_read_header(&st->d, TRUE);
  hdr->model = modelOf(st->d);
  hdr->width = static_cast<int>(st->d.image_width);
  hdr->height = static_cast<int>(st->d.image_height);
  hdr->components = st->d.num_components;
  if (out == nullptr) {
    jpeg_destroy_decompress(&st->d);
    return true;
  }
  int comps = 3;
  switch (hdr->model) {
    // The output colour space has to be chosen between reading the header and starting the
    // decompressor.
    case JpegColorModel::kGray: st->d.out_color_space = JCS_GRAYSCALE; comps = 1; break;
    case JpegColorModel::kCMYK: st->d.out_color_space = JCS_CMYK; comps = 4; break;
    case JpegColorModel::kRGB:
    case JpegColorModel::kYCbCr: st->d.out_color_space = JCS_RGB; comps = 3; break;
    default:
      std::snprintf(st->err.message, sizeof st->err.message, "unsupported color model");
      jpeg_destroy_decompress(&st->d);
      return false;
  }
  // Widened before multiplying: 60000 x 60000 x 3 is 10800000000, which does not fit 32 bits.
  const unsigned long long need = static_cast<unsigned long long>(st->d.image_width) *
                                  st->d.image_height * static_cast<unsigned>(comps);
  if (need > maxOut) {
    std::snprintf(st->err.message, sizeof st->err.message,
                  "JPEG image of %u x %u pixels exceeds the decoded limit of %zu bytes",
                  st->d.image_width, st->d.image_height, maxOut);
    jpeg_destroy_decompress(&st->d);
    return false;
  }
  out->resize(static_cast<std::size_t>(need));
  jpeg_start_decompress(&st->d);
  const std::size_t stride = static_cast<std::size_t>(st->d.output_width) *
                             static_cast<std::size_t>(st->d.output_components);
  // The loop below writes through raw row pointers, so the library's actual row layout must match
  // the buffer sized above.
  if (st->d.output_components != comps ||
      stride * st->d.output_height != out->size()) {
    std::snprintf(st->err.message, sizeof st->err.message, "unexpected JPEG output layout");
    jpeg_destroy_decompress(&st->d);
    return false;
  }
  // The library advances output_scanline itself, and each row pointer is worked out from it.
  while (st->d.output_scanline < st->d.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out->data()) + stride * st->d.output_scanline;
    jpeg_read_scanlines(&st->d, &row, 1);
  }
  jpeg_finish_decompress(&st->d);
  jpeg_destroy_decompress(&st->d);
  return true;
}

// Common entry for header-only and full reads; a null out selects the first. The state is zeroed
// before use, which the clean-up in runDecode relies on.
common::Result<JpegHeader> decode(ByteView data, std::size_t maxOut, Bytes* out) {
  if (data.size() > std::numeric_limits<unsigned long>::max()) return common::Error("JPEG data too large");
  auto st = std::make_unique<DecodeState>();
  std::memset(st.get(), 0, sizeof(DecodeState));
  JpegHeader hdr;
  if (!runDecode(st.get(), data.data(),
                 static_cast<unsigned long>(data.size()), &hdr, maxOut, out)) {
    return common::Error(st->err.message);
  }
  return hdr;
}

// buf and size start as null and 0, so that jpeg_mem_dest allocates the output buffer itself. They
// describe the finished JPEG once jpeg_finish_compress has run.
struct EncodeState {
  jpeg_compress_struct c;
  ErrorMgr err;
  unsigned char* buf;
  unsigned long size;
};

bool runEncode(EncodeState* st, const unsigned char* pix, int width, int height, int comps,
               int quality) {
  installErrors(reinterpret_cast<j_common_ptr>(&st->c), &st->err);
  if (setjmp(st->err.jump)) {
    jpeg_destroy_compress(&st->c);
    return false;
  }
  jpeg_create_compress(&st->c);
  jpeg_mem_dest(&st->c, &st->buf, &st->size);
  st->c.image_width = static_cast<JDIMENSION>(width);
  st->c.image_height = static_cast<JDIMENSION>(height);
  st->c.input_components = comps;
  // Must be set before jpeg_set_defaults, which derives the file's colour space from it; the
  // quality follows because the defaults would overwrite it.
  st->c.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&st->c);
  jpeg_set_quality(&st->c, quality, TRUE);
  jpeg_start_compress(&st->c, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(comps);
  while (st->c.next_scanline < st->c.image_height) {
    // The library takes non-const rows but just reads them when compressing.
    JSAMPROW row = const_cast<JSAMPROW>(pix + stride * st->c.next_scanline);
    jpeg_write_scanlines(&st->c, &row, 1);
  }
  jpeg_finish_compress(&st->c);
  jpeg_destroy_compress(&st->c);
  return true;
}

}  // namespace

common::Result<JpegHeader> jpegReadHeader(ByteView data) {
  // The limit of 0 has no effect, since a null out returns before it is compared.
  return decode(data, 0, nullptr);
}

common::Result<JpegImage> jpegDecode(ByteView data, std::size_t maxOut) {
  JpegImage img;
  auto hdr = decode(data, maxOut, &img.pix);
  if (!hdr) return hdr.error();
  img.header = hdr.value();
  return img;
}

common::Result<Bytes> jpegEncode(ByteView pix, int width, int height, int components,
                                       int quality) {
  if (components != 1 && components != 3 && components != 4) return common::Error("unsupported");
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500) {
    return common::Error("invalid JPEG image size");
  }
  // runEncode reads width * components bytes for each row without looking at the buffer's length,
  // so a shorter buffer would be read past its end.
  if (pix.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                        static_cast<std::size_t>(components)) {
    return common::Error("JPEG sample data does not match the image size");
  }
  auto st = std::make_unique<EncodeState>();
  std::memset(st.get(), 0, sizeof(EncodeState));
  // Quality is clamped to 1..100: 0 becomes 1 and 150 becomes 100.
  const bool ok = runEncode(st.get(), pix.data(), width,
                            height, components, quality < 1 ? 1 : quality > 100 ? 100 : quality);
  Bytes out;
  if (ok) out.assign(st->buf, st->buf + st->size);
  std::free(st->buf);
  if (!ok) return common::Error(st->err.message);
  return out;
}

}  // namespace doriziveze::core
