#include "pdfiumw/pdfiumw.h"

#include <fmt/format.h>
#include <mupdf/fitz.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "pdfiumw/context_pool.h"
#include "strutil/log.h"

namespace pdfiumw {

using doriziveze::common::Error;

namespace {

// What one stretch of work with a context produced. MuPDF code below only calls the noexcept
// helpers that fill it, so no C++ exception meets MuPDF's setjmp frames.
struct session {
  contextPool* contexts = nullptr;  // told of each page finished, so that its waiters wait on
  std::string_view pdf;
  bool wantImages = false;
  int startPage = 0;
  fz_cookie* cookie = nullptr;  // aborted when the document's time is up
  PdfText* text = nullptr;
  std::vector<PageImage> images;
  size_t imageBytes = 0;
  size_t pageImageBytes = 0;                // of the page at work
  std::unordered_set<const fz_image*> pageImages;  // drawn on it so far: a repeated draw is read once
  // The pixels' hashes of the images the document has handed out, kept across stretches: an
  // image drawn again on a later page (one object or a copy) is handed out once.
  std::unordered_set<uint64_t>* handedOut = nullptr;
  int nextPage = -1;  // where the next stretch starts; -1 when the document is done
  bool failed = false;
  bool outOfMemory = false;
};

void noteError(session* s, const char* what, const char* msg) noexcept {
  try {
    if (!s->text->error) {
      std::string m = what;
      if (msg != nullptr && *msg != '\0') m += std::string(": ") + msg;
      s->text->error = Error(std::move(m));
    }
  } catch (...) {
    s->outOfMemory = true;
  }
}

// The pages read: the first kMaxPages of the `n` the document has.
int setPageCount(session* s, int n) noexcept {
  s->text->pageCount = std::max(s->text->pageCount, n);
  const int read = std::clamp(n, 0, kMaxPages);
  try {
    if (s->text->pages.size() < static_cast<size_t>(read)) s->text->pages.resize(read);
  } catch (...) {
    s->outOfMemory = true;
  }
  return read;
}

void setPageText(session* s, int page, const unsigned char* data, size_t len) noexcept {
  try {
    s->text->pages[page].assign(reinterpret_cast<const char*>(data), len);
  } catch (...) {
    s->outOfMemory = true;
  }
}

void addImageFailure(session* s, int page, const char* msg, bool tooLarge) noexcept {
  try {
    PageImage img;
    img.page = page;
    img.error = tooLarge ? Error(kErrImageTooLarge, msg) : Error(std::string(msg));
    s->images.push_back(std::move(img));
  } catch (...) {
    s->outOfMemory = true;
  }
}

// How addImage turns a pixmap's samples into gray.
enum class grayFrom {
  gray,          // the channel is gray already
  stencil,       // the channel is a stencil mask's alpha, where 255 is the ink
  grayOverWhite  // gray premultiplied by the alpha that follows it: flattened over white
};

// A hash of what addImage would copy: the samples row by row, their layout and conversion.
uint64_t pixelsHash(int w, int h, const unsigned char* samples, int stride, int n, int channel,
                    grayFrom from) {
  uint64_t v = 0xCBF29CE484222325ull;
  auto mix = [&v](uint64_t x) { v = (v ^ x) * 0x100000001B3ull + (v >> 29); };
  mix(static_cast<uint64_t>(w) << 32 | static_cast<uint64_t>(h));
  mix(static_cast<uint64_t>(n) << 16 | static_cast<uint64_t>(channel) << 8 | static_cast<uint64_t>(from));
  const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(n);
  for (int y = 0; y < h; ++y) {
    const char* row = reinterpret_cast<const char*>(samples + static_cast<ptrdiff_t>(y) * stride);
    mix(std::hash<std::string_view>()(std::string_view(row, rowBytes)));
  }
  return v;
}

// Copies gray samples out of a pixmap, unless the document handed out the same pixels before.
void addImage(session* s, int page, int w, int h, const unsigned char* samples, int stride,
              int n, int channel, grayFrom from, int dpi) noexcept {
  try {
    if (s->handedOut != nullptr &&
        !s->handedOut->insert(pixelsHash(w, h, samples, stride, n, channel, from)).second) {
      return;
    }
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    // A page hands OCR what one batch holds (its first image whatever its size): the copies
    // live outside MuPDF's account until OCR is done with them.
    if (s->pageImageBytes > 0 && s->pageImageBytes + bytes > kImageBatchBytes) {
      addImageFailure(s, page, "the page's images pass what one page may hand to OCR", false);
      return;
    }
    PageImage img;
    img.held = holdShared(bytes);
    if (img.held == nullptr) {
      addImageFailure(s, page, kErrDocumentCrowded.text, false);
      return;
    }
    img.page = page;
    img.width = w;
    img.height = h;
    img.dpi = dpi;
    img.gray.resize(bytes);
    for (int y = 0; y < h; ++y) {
      const unsigned char* row = samples + static_cast<ptrdiff_t>(y) * stride;
      unsigned char* dst = img.gray.data() + static_cast<size_t>(y) * w;
      for (int x = 0; x < w; ++x) {
        const unsigned char* px = row + static_cast<ptrdiff_t>(x) * n;
        unsigned char v = px[channel];
        if (from == grayFrom::stencil) {
          v = static_cast<unsigned char>(255 - v);
        } else if (from == grayFrom::grayOverWhite) {
          // Premultiplied: the white behind shows through by what the alpha leaves uncovered.
          v = static_cast<unsigned char>(std::min(255, v + 255 - px[channel + 1]));
        }
        dst[x] = v;
      }
    }
    s->imageBytes += img.gray.size();
    s->pageImageBytes += img.gray.size();
    s->images.push_back(std::move(img));
  } catch (...) {
    s->outOfMemory = true;
  }
}

// Whether the page has not drawn this image before (MuPDF hands a repeated draw of one image
// object the same image).
bool firstDraw(session* s, const fz_image* image) noexcept {
  try {
    return s->pageImages.insert(image).second;
  } catch (...) {
    s->outOfMemory = true;
    return false;
  }
}

int estimateDpi(const fz_stext_block* b, int w) {
  float shown = b->bbox.x1 - b->bbox.x0;
  if (!(shown > 1.0f)) return 0;
  double dpi = w * 72.0 / shown;
  if (!std::isfinite(dpi) || dpi < 50 || dpi > 2400) return 0;
  return static_cast<int>(dpi);
}

void convertImage(fz_context* ctx, session* s, int page, fz_stext_block* b) {
  fz_image* image = b->u.i.image;
  if (image == nullptr || image->w <= 0 || image->h <= 0) return;
  uint64_t pixels = static_cast<uint64_t>(image->w) * static_cast<uint64_t>(image->h);
  if (pixels > kMaxImagePixels) {
    addImageFailure(s, page, "image too large", true);
    return;
  }
  fz_pixmap* pix = nullptr;
  fz_pixmap* gray = nullptr;
  fz_var(pix);
  fz_var(gray);
  fz_try(ctx) {
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
    int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    int dpi = estimateDpi(b, w);
    if (dpi == 0 && image->xres >= 50 && image->xres <= 2400) dpi = image->xres;
    if (w > 0 && h > 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= kMaxImagePixels) {
      fz_colorspace* cs = fz_pixmap_colorspace(ctx, pix);
      if (cs == nullptr) {
        // A stencil mask: only alpha, where 255 is painted.
        addImage(s, page, w, h, fz_pixmap_samples(ctx, pix), fz_pixmap_stride(ctx, pix),
                 fz_pixmap_components(ctx, pix), fz_pixmap_components(ctx, pix) - 1,
                 grayFrom::stencil, dpi);
      } else {
        // MuPDF converts colour but will not drop an alpha channel (PNG with transparency):
        // it is kept and the gray flattened over white, as the image shows on a page.
        const bool alpha = fz_pixmap_alpha(ctx, pix) != 0;
        gray = fz_convert_pixmap(ctx, pix, fz_device_gray(ctx), nullptr, nullptr,
                                 fz_default_color_params, alpha ? 1 : 0);
        addImage(s, page, w, h, fz_pixmap_samples(ctx, gray), fz_pixmap_stride(ctx, gray),
                 fz_pixmap_components(ctx, gray), 0, alpha ? grayFrom::grayOverWhite : grayFrom::gray,
                 dpi);
      }
    } else {
      addImageFailure(s, page, "image too large", true);
    }
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, gray);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) { addImageFailure(s, page, fz_caught_message(ctx), false); }
}

void runPage(fz_context* ctx, session* s, fz_document* doc, int i) {
  fz_page* page = nullptr;
  fz_stext_page* st = nullptr;
  fz_device* dev = nullptr;
  fz_buffer* buf = nullptr;
  fz_var(page);
  fz_var(st);
  fz_var(dev);
  fz_var(buf);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, i);
    st = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    fz_stext_options opts;
    std::memset(&opts, 0, sizeof opts);
    opts.flags = s->wantImages ? FZ_STEXT_PRESERVE_IMAGES : 0;
    dev = fz_new_stext_device(ctx, st, &opts);
    fz_run_page(ctx, page, dev, fz_identity, s->cookie);
    fz_close_device(ctx, dev);
    buf = fz_new_buffer_from_stext_page(ctx, st);
    unsigned char* data = nullptr;
    size_t len = fz_buffer_storage(ctx, buf, &data);
    setPageText(s, i, data, len);
    if (s->wantImages) {
      s->pageImageBytes = 0;
      s->pageImages.clear();
      for (fz_stext_block* b = st->first_block; b != nullptr; b = b->next) {
        if (b->type == FZ_STEXT_BLOCK_IMAGE && firstDraw(s, b->u.i.image)) convertImage(ctx, s, i, b);
      }
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_device(ctx, dev);
    fz_drop_stext_page(ctx, st);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { noteError(s, "cannot read a page", fz_caught_message(ctx)); }
}

// Opens the document and runs pages from s->startPage until the end or until a batch of
// images is full. Only MuPDF calls and the noexcept helpers above run here.
void runSession(fz_context* ctx, session* s) {
  fz_stream* stm = nullptr;
  fz_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(s->pdf.data()), s->pdf.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, "")) {
      s->text->encrypted = true;
    } else {
      const int count = setPageCount(s, fz_count_pages(ctx, doc));
      for (int i = s->startPage; i < count && !s->outOfMemory && !s->cookie->abort; ++i) {
        runPage(ctx, s, doc, i);
        s->contexts->noteProgress();
        if (s->imageBytes >= kImageBatchBytes && i + 1 < count) {
          s->nextPage = i + 1;
          break;
        }
      }
    }
  }
  fz_always(ctx) {
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    s->failed = true;
    noteError(s, "cannot open PDF", fz_caught_message(ctx));
  }
}

void decodeImage(fz_context* ctx, session* s, std::string_view encoded) {
  fz_buffer* buf = nullptr;
  fz_image* image = nullptr;
  fz_var(buf);
  fz_var(image);
  fz_try(ctx) {
    buf = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(encoded.data()),
                                         encoded.size());
    image = fz_new_image_from_buffer(ctx, buf);
    fz_stext_block block;
    std::memset(&block, 0, sizeof block);
    block.u.i.image = image;
    convertImage(ctx, s, 0, &block);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    s->failed = true;
    noteError(s, "cannot read image", fz_caught_message(ctx));
  }
}

// One stretch of MuPDF work on a document with the time it has left of `limit`; afterwards,
// when the context ran out of time or was refused memory, the document's error says so (in
// place of what MuPDF reported on the way). True when the document must stop.
template <typename Work>
bool boundedStretch(fz_context* ctx, session& s, std::chrono::milliseconds limit,
                    std::chrono::nanoseconds& left, const Work& work) {
  fz_cookie cookie;
  std::memset(&cookie, 0, sizeof cookie);
  s.cookie = &cookie;
  const bool hadError = s.text->error.has_value();
  const auto started = ThreadCpuTime();
  {
    documentWatch watch(ctx, &cookie, left);
    work();
  }
  left -= ThreadCpuTime() - started;
  s.cookie = nullptr;
  const contextBudget& b = budgetOf(ctx);
  if (b.expired.load()) {
    s.text->error = Error(kErrDocumentTooSlow,
                          fmt::format("{} ({} s)", kErrDocumentTooSlow.text,
                                      std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    return true;
  }
  if (b.crowded.load()) {
    s.text->error = Error(kErrDocumentCrowded);
    return true;
  }
  if (b.refused.load()) {
    // MuPDF often goes on past a stream it could not decode, so the text may look whole: the
    // document is still reported, as not fully read.
    std::string m = fmt::format("{} ({} MB)", kErrDocumentTooLarge.text, b.limit.load() >> 20);
    if (!hadError && s.text->error) m += ": " + s.text->error->message();
    s.text->error = Error(kErrDocumentTooLarge, std::move(m));
    return true;
  }
  return false;
}

}  // namespace

doriziveze::common::Result<PageImage> DecodeImage(std::string_view encoded, std::chrono::milliseconds timeLimit) {
  if (encoded.empty()) return Error("cannot read image: no data");
  auto ctx = pool().acquire();
  if (!ctx) return ctx.error();
  PdfText status;
  session s;
  s.text = &status;
  const std::chrono::milliseconds limit = timeLimit.count() > 0 ? timeLimit : pool().documentTime();
  std::chrono::nanoseconds left = limit;
  boundedStretch(*ctx, s, limit, left, [&] { decodeImage(*ctx, &s, encoded); });
  pool().release(*ctx);
  if (s.outOfMemory) return Error("out of memory");
  if (status.error) return *status.error;
  if (s.images.empty()) return Error("cannot read image: no pixels");
  PageImage img = std::move(s.images.front());
  if (img.error) return *img.error;
  return img;
}

PdfText Extract(std::string_view pdf, const ImageSink* images, std::chrono::milliseconds timeLimit) {
  return ExtractWith(pool(), pdf, images, timeLimit);
}

PdfText ExtractWith(contextPool& contexts, std::string_view pdf, const ImageSink* images,
                    std::chrono::milliseconds timeLimit) {
  PdfText out;
  int next = 0;
  const std::chrono::milliseconds limit = timeLimit.count() > 0 ? timeLimit : contexts.documentTime();
  std::chrono::nanoseconds left = limit;
  std::unordered_set<uint64_t> handedOut;
  while (true) {
    auto ctx = contexts.acquire();
    if (!ctx) {
      if (!out.error) out.error = ctx.error();
      break;
    }
    session s;
    s.contexts = &contexts;
    s.pdf = pdf;
    s.wantImages = images != nullptr && *images;
    s.startPage = next;
    s.text = &out;
    s.handedOut = &handedOut;
    const bool stop = boundedStretch(*ctx, s, limit, left, [&] { runSession(*ctx, &s); });
    contexts.release(*ctx);
    if (s.outOfMemory && !out.error) out.error = Error("out of memory");
    if (!s.images.empty()) (*images)(std::move(s.images));
    if (stop || s.nextPage < 0 || s.failed || s.outOfMemory) break;
    next = s.nextPage;
  }
  return out;
}

std::string ExtractText(std::string_view pdf) {
  PdfText t = Extract(pdf);
  if (t.error) strutil::Logf("{}", t.error->message());
  std::string text;
  for (const auto& p : t.pages) {
    text += p;
    text += '\n';
  }
  return text;
}

std::vector<std::string> ExtractTextPages(std::string_view pdf) {
  PdfText t = Extract(pdf);
  if (t.error) strutil::Logf("{}", t.error->message());
  return std::move(t.pages);
}

bool InitPool() { return pool().warmUp(); }

std::shared_ptr<void> HoldMemory(size_t n) { return holdShared(n); }

size_t MemoryRoom() { return std::min<uint64_t>(pool().documentMemory(), sharedRoom()); }

void SetDocumentMemory(size_t memory) { pool().setMemory(memory); }

PoolStats GetPoolStats() { return PoolStats{pool().busy(), pool().total()}; }

}  // namespace pdfiumw
