// The writing half of the JBIG2 document.
#include <algorithm>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/document/segments/generic_region.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"
#include "doriziveze/internal/jbig2/document/segments/text_region.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::document {

namespace classer = encoder::classer;
using segments::GenericRegion;
using segments::Header;
using segments::PageInformationSegment;
using segments::SymbolDictionary;
using segments::SymbolMap;
using segments::TextRegion;
using segments::Type;

namespace {

// Shared by both Add functions, so the one-page rule for embedded streams gives the same message
// on either path.
constexpr const char* kOnePage = "document already contains page. FileMode disallows adding more than one page";

// Builds a header with just its type, page and data. The segment number stays unset here because
// Document::Encode hands numbers out in writing order; `data` may be null for a segment that
// consists of its header alone.
std::unique_ptr<Header> newHeader(Type type, std::int64_t page, std::unique_ptr<segments::Segmenter> data) {
  auto h = std::make_unique<Header>();
  h->Type = type;
  h->PageAssociation = page;
  h->SegmentData = std::move(data);
  return h;
}

// The smallest box holding every set pixel; empty when there is none.
bitmap::Box setPixelsBox(const bitmap::Bitmap& b) {
  // Starts inverted, minimum at the far edges and maximum at 0, so the first set pixel fixes all
  // four sides and a blank bitmap leaves a box with no area. The maxima are exclusive: a single
  // pixel at (10, 4) gives 10..11 by 4..5.
  bitmap::Box box{b.Width, b.Height, 0, 0};
  for (std::int64_t y = 0; y < b.Height; ++y) {
    const std::uint8_t* row = b.Data.data() + y * b.RowStride;
    for (std::int64_t k = 0; k < (b.Width + 7) / 8; ++k) {
      // Skips eight white pixels at once, which matters because residual bitmaps are mostly blank.
      if (row[k] == 0) continue;
      // The bound on Width keeps padding bits in the last byte of a row out of the box. For a
      // width of 10 the second byte is examined for x = 8 and 9, not up to 15.
      for (std::int64_t x = 8 * k; x < std::min(b.Width, 8 * k + 8); ++x) {
        // The leftmost pixel sits in the highest bit: x = 10 is bit 5 of byte 1.
        if ((row[k] >> (7 - (x & 7))) & 1) {
          box.MinX = std::min(box.MinX, x);
          box.MaxX = std::max(box.MaxX, x + 1);
          box.MinY = std::min(box.MinY, y);
          box.MaxY = std::max(box.MaxY, y + 1);
        }
      }
    }
  }
  return box;
}

}  // namespace

// Negative input is clamped to 0 first, since the cast to unsigned would turn it into a huge
// count. Seven symbols need 3 bits, and eight still need 3.
int log2up(std::int64_t v) { return static_cast<int>(segments::SymbolCodeLength(v < 0 ? 0 : static_cast<std::uint64_t>(v))); }

Document::Document() = default;
Document::~Document() = default;

std::unique_ptr<Document> InitEncodeDocument(bool fullHeaders) {
  auto d = std::make_unique<Document>();
  d->FullHeaders = fullHeaders;
  return d;
}

// Copies the page's size, resolution and lossless flag as they are at this moment, so those fields
// must be set before the call; later changes to the page do not reach the segment. It has to be
// the first segment added, because Document::Encode inserts the classified segments right after
// index 0.
void Page::AddPageInformationSegment() {
  auto info = std::make_unique<PageInformationSegment>();
  info->PageBMWidth = FinalWidth;
  info->PageBMHeight = FinalHeight;
  info->ResolutionX = ResolutionX;
  info->ResolutionY = ResolutionY;
  info->IsLossless = IsLossless;
  auto h = newHeader(Type::TPageInformation, PageNumber, std::move(info));
  h->SegmentDataLength = PageInformationSegment::Size();
  addSegment(std::move(h));
}

// Segments holds plain pointers in writing order while written_ owns the headers. The pointer is
// taken before the move, and it stays good when written_ grows because the header itself does not
// move.
void Page::addSegment(std::unique_ptr<Header> h) {
  Segments.push_back(h.get());
  written_.push_back(std::move(h));
}

// The region joins the page after InitEncode has accepted it, so a rejected bitmap, location or
// template adds no segment.
common::Status Page::AddGenericRegion(bitmap::BitmapPtr bm, std::int64_t xloc, std::int64_t yloc, int gbTemplate,
                                      bool duplicateLineRemoval) {
  auto region = std::make_unique<GenericRegion>();
  if (auto s = region->InitEncode(std::move(bm), xloc, yloc, gbTemplate, duplicateLineRemoval); !s) {
    return errors::Wrap(s.error(), "Page.AddGenericRegion", "");
  }
  addSegment(newHeader(Type::TImmediateGenericRegion, PageNumber, std::move(region)));
  return {};
}

// Carries no data, just a header. It must be added last, since the segments are written in list
// order.
void Page::AddEndOfPageSegment() { addSegment(newHeader(Type::TEndOfPage, PageNumber, nullptr)); }

// Stops at the first segment that fails. It assigns no numbers itself: each header is written with
// the number it already holds, whereas Document::Encode walks the segments on its own and numbers
// them as it goes.
common::Result<std::int64_t> Page::Encode(writer::BinaryWriter& w) {
  std::int64_t n = 0;
  for (Header* h : Segments) {
    auto m = h->Encode(w);
    if (!m) return errors::Wrap(m.error(), "Page.Encode", "");
    n += *m;
  }
  return n;
}

// An embedded stream holds a single page, so a second one is refused before anything is changed.
common::Status Document::checkOnePage() const {
  if (!FullHeaders && !Pages.empty()) return errors::Error("Document.AddGenericPage", kOnePage);
  return {};
}

// Registers a page and gives it its information segment. Page numbers start at 1 and run without
// gaps, which Document::Encode relies on when it looks up each number up to NumberOfPages. `bm`
// must not be null; both callers check that first.
common::Result<Page*> Document::newPage(bitmap::BitmapPtr bm, bool lossless, int method) {
  const auto& limits = common::Limits::Default();
  // The signs are tested first because a negative size cast to unsigned would become enormous. The
  // limit is on the area, not on either side alone.
  if (bm->Width < 0 || bm->Height < 0 ||
      static_cast<std::uint64_t>(bm->Width) * static_cast<std::uint64_t>(bm->Height) > limits.maxImagePixels) {
    return common::LimitError("JBIG2 page pixels (maxImagePixels)");
  }
  // The count is written as a 32-bit field, and one more page would wrap it to 0.
  if (NumberOfPages == 0xFFFFFFFFu) return errors::Error("Document", "too many pages");
  auto page = std::make_unique<Page>();
  page->PageNumber = ++NumberOfPages;
  page->Document = this;
  page->FinalWidth = bm->Width;
  page->FinalHeight = bm->Height;
  page->IsLossless = lossless;
  page->EncodingMethod = method;
  page->Bitmap = std::move(bm);
  // Comes after the size and lossless flag are filled in, as the segment copies them.
  page->AddPageInformationSegment();
  // Taken before the move into the map; the map then owns the page, and the pointer holds while
  // other pages are added.
  Page* p = page.get();
  Pages[p->PageNumber] = std::move(page);
  return p;
}

common::Status Document::AddGenericPage(bitmap::BitmapPtr bm, bool duplicateLineRemoval) {
  constexpr const char* kProcess = "Document.AddGenericPage";
  if (auto s = checkOnePage(); !s) return s;
  if (!bm) return errors::Wrap(errors::Error("GenericRegion.InitEncode", "provided nil bitmap"), kProcess, "");
  // The page and its region are given the same bitmap through shared pointers, which is why the
  // pixels must stay unchanged until Encode.
  auto page = newPage(bm, true, GenericEM);
  if (!page) return errors::Wrap(page.error(), kProcess, "");
  if (auto s = (*page)->AddGenericRegion(bm, 0, 0, 0, duplicateLineRemoval); !s) return errors::Wrap(s.error(), kProcess, "");
  if (FullHeaders) (*page)->AddEndOfPageSegment();
  return {};
}

// Feeds the page to the shared classifier but makes no text or dictionary segments yet. Whether a
// class is global depends on components of pages still to come, so that work waits for Encode.
common::Status Document::AddClassifiedPage(bitmap::BitmapPtr bm, int method) {
  constexpr const char* kProcess = "Document.AddClassifiedPage";
  if (!FullHeaders && !Pages.empty()) return errors::Error(kProcess, kOnePage);
  if (!bm) return errors::Wrap(errors::Error("Classer.AddPage", "nil input page"), kProcess, "");
  if (!Classer) {
    auto c = classer::Classer::Init(classer::DefaultSettings());
    if (!c) return errors::Wrap(c.error(), kProcess, "");
    Classer = std::move(*c);
  }
  // The two numberings differ: method 0 is rank Hausdorff and maps to 2, while method 1 is
  // correlation and maps to 1. The value must be translated, not copied.
  const int em = method == classer::RankHaus ? RankHausEM : method == classer::Correlation ? CorrelationEM : GenericEM;
  auto page = newPage(bm, false, em);
  if (!page) return errors::Wrap(page.error(), kProcess, "");
  if (auto s = Classer->AddPage(bm, (*page)->PageNumber, method); !s) return errors::Wrap(s.error(), kProcess, "");
  // The end of page is already in the list when Encode runs, so the classified segments are
  // inserted before it instead of being appended.
  if (FullHeaders) (*page)->AddEndOfPageSegment();
  return {};
}

// The segments of the classified pages for one Encode: the global dictionary, and per page
// its local dictionary, text region and generic region of what was not classified.
struct Document::ClassifiedOutput {
  // The dictionaries and text regions keep pointers to the maps in this structure, so it must live
  // until the last segment is written. Handing over its unique_ptr leaves those addresses
  // unchanged, and adding entries to a std::map does not move existing ones.
  bitmap::BitmapsPtr templates;  // unbordered
  SymbolMap globalMap;
  std::map<std::int64_t, SymbolMap> localMaps;
  std::unique_ptr<Header> global;
  std::map<std::int64_t, std::vector<std::unique_ptr<Header>>> pageSegments;
  std::map<std::int64_t, std::vector<std::int64_t>> pageComponents;
};

// Rebuilds the classified segments from the classifier's present state on each Encode. It sorts
// classes into global and single-use ones, then builds each classified page's segments in the
// order they must be written: local dictionary, text region, residual region. A null result
// without an error means there are no components at all, and Encode then writes these pages as
// generic regions.
common::Result<std::unique_ptr<Document::ClassifiedOutput>> Document::produceClassified() {
  constexpr const char* kProcess = "completeClassifiedPages";
  classer::Classer& c = *Classer;
  if (!c.PtaUL || c.PtaUL->Size() == 0) return std::unique_ptr<ClassifiedOutput>();
  // The text regions place symbols by these lower-left corners, so they must be brought up to date
  // before PtaLL is used below.
  if (auto s = c.ComputeLLCorners(); !s) return errors::Wrap(s.error(), kProcess, "");
  auto out = std::make_unique<ClassifiedOutput>();
  out->templates = std::make_shared<bitmap::Bitmaps>();
  for (const auto& t : c.UndilatedTemplates->Values) {
    // The classifier's templates carry a border; symbols must be stored without it or each would
    // be too large and land in the wrong place.
    auto u = t->RemoveBorder(classer::kBorder);
    if (!u) return errors::Wrap(u.error(), kProcess, "");
    out->templates->AddBitmap(*u);
  }
  const std::int64_t classes = out->templates->Size();
  std::vector<std::int64_t> used(static_cast<std::size_t>(classes), 0);
  for (auto id : c.ClassIDs.Values()) {
    // Guards the indexing of `used` here and in the loop over components below.
    if (id < 0 || id >= classes) return errors::Errorf(kProcess, "no such classID: {}", id);
    ++used[static_cast<std::size_t>(id)];
  }
  std::vector<std::int64_t> globals;
  for (std::int64_t k = 0; k < classes; ++k) {
    // With several pages, a class with 3 components becomes global, while a class with 1 goes to
    // the dictionary of its page. In a one-page document each class is global, so no local
    // dictionary is made.
    if (NumberOfPages == 1 || used[static_cast<std::size_t>(k)] >= 2) globals.push_back(k);
  }
  std::map<std::int64_t, std::vector<std::int64_t>> singleUse;
  const auto& pages = c.ComponentPageNumbers.Values();
  // Both lists are indexed by component number, so entry i of one must describe the same component
  // as entry i of the other.
  if (pages.size() != c.ClassIDs.Values().size()) return errors::Error(kProcess, "component lists out of step");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::int64_t p = pages[i];
    auto it = Pages.find(p);
    if (it == Pages.end()) return errors::Errorf(kProcess, "page: '{}' not found", p);
    if (it->second->EncodingMethod == GenericEM) {
      common::Log.Error("component {} belongs to the generic page {}", i, p);
      continue;
    }
    out->pageComponents[p].push_back(static_cast<std::int64_t>(i));
    const std::int64_t cls = c.ClassIDs.Values()[i];
    // The exact counterpart of the global test above: a class that has components lands in one of
    // the two places, so its text region can find it.
    if (NumberOfPages > 1 && used[static_cast<std::size_t>(cls)] == 1) singleUse[p].push_back(cls);
  }
  auto dict = std::make_unique<SymbolDictionary>();
  // The templates already lost their border, hence false for unbordering.
  if (auto s = dict->InitEncode(out->templates, globals, &out->globalMap, false); !s) return s.error();
  // Page 0 marks a segment that belongs to no single page, so each text region may refer to it.
  out->global = newHeader(Type::TSymbolDictionary, 0, std::move(dict));

  for (auto& [p, page] : Pages) {
    if (page->EncodingMethod == GenericEM) continue;
    auto& segs = out->pageSegments[p];
    // The order counts: symbol IDs run through the referred dictionaries in turn, the global
    // symbols first and the local ones after them.
    std::vector<Header*> refs = {out->global.get()};
    std::int64_t count = static_cast<std::int64_t>(globals.size());
    const SymbolMap* local = nullptr;
    if (auto su = singleUse.find(p); su != singleUse.end()) {
      auto d = std::make_unique<SymbolDictionary>();
      if (auto s = d->InitEncode(out->templates, su->second, &out->localMaps[p], false); !s) return s.error();
      segs.push_back(newHeader(Type::TSymbolDictionary, p, std::move(d)));
      refs.push_back(segs.back().get());
      // The ID length depends on the symbols of both dictionaries. With 5 global and 2 local
      // symbols the count is 7, and log2up gives 3 bits per ID.
      count += static_cast<std::int64_t>(su->second.size());
      local = &out->localMaps[p];
    }
    auto text = std::make_unique<TextRegion>();
    // Creates an empty list for a page without components; such a page still gets a text region,
    // with 0 instances.
    auto& comps = out->pageComponents[p];
    text->NumberOfSymbols = static_cast<std::uint32_t>(comps.size());
    // The class IDs are passed as a shared pointer that owns nothing and merely points into the
    // classifier, so the classifier must stay in place until the region has been encoded.
    text->InitEncode(&out->globalMap, local, comps, c.PtaLL, out->templates,
                     std::shared_ptr<const basic::IntSlice>(std::shared_ptr<void>(), &Classer->ClassIDs), page->FinalWidth,
                     page->FinalHeight, log2up(count));
    auto th = newHeader(Type::TImmediateTextRegion, p, std::move(text));
    th->RTSegments = refs;
    segs.push_back(std::move(th));
    // What the classifier left out (rules, frames, figures) goes over the text with OR.
    if (auto r = c.Residuals.find(p); r != c.Residuals.end() && r->second) {
      // The residual is cropped to its black pixels and placed at the box corner. A rule covering
      // x 40 to 99 on row 10 becomes a 60 by 1 region at (40, 10); a blank residual gives no
      // segment.
      const bitmap::Box box = setPixelsBox(*r->second);
      if (!box.Empty()) {
        auto part = bitmap::Extract(box, *r->second);
        if (!part) return errors::Wrap(part.error(), kProcess, "");
        auto region = std::make_unique<GenericRegion>();
        if (auto s = region->InitEncode(*part, box.MinX, box.MinY, 0, true); !s) return errors::Wrap(s.error(), kProcess, "");
        segs.push_back(newHeader(Type::TImmediateGenericRegion, p, std::move(region)));
      }
    }
  }
  return out;
}

common::Result<std::vector<std::uint8_t>> Document::Encode() {
  constexpr const char* kProcess = "Document.Encode";
  writer::Buffer w = writer::BufferedMSB();
  // Numbering restarts and old reconstructions are dropped, so a repeated call does not depend on
  // the one before.
  CurrentSegmentNumber = 0;
  reconstructions_.clear();
  std::int64_t sum = 0;
  auto encodeSegment = [&](Header& h) -> common::Status {
    // The number is set before encoding because the header writes it out. Segments that are
    // referred to must pass through here before those that refer to them, which the order below
    // provides.
    h.SegmentNumber = nextSegmentNumber();
    auto n = h.Encode(w);
    if (!n) return errors::Wrapf(n.error(), kProcess, "segment: '{}'", h.SegmentNumber);
    sum += *n;
    return {};
  };
  if (FullHeaders) {
    if (auto n = w.Write(kFileHeaderID); !n) return errors::Wrap(errors::Wrap(n.error(), "encodeFileHeader", "id"), kProcess, "");
    // The flags say sequential organisation and a known number of pages, so the count must follow.
    if (auto s = w.WriteByte(0x01); !s) return errors::Wrap(errors::Wrap(s.error(), "encodeFileHeader", "flags"), kProcess, "");
    const std::uint8_t count[4] = {static_cast<std::uint8_t>(NumberOfPages >> 24), static_cast<std::uint8_t>(NumberOfPages >> 16),
                                   static_cast<std::uint8_t>(NumberOfPages >> 8), static_cast<std::uint8_t>(NumberOfPages)};
    if (auto n = w.Write(count); !n) {
      return errors::Wrap(errors::Wrap(n.error(), "encodeFileHeader", "page number"), kProcess, "");
    }
    // Eight ID bytes, one flag byte and four count bytes.
    sum += 13;
  }
  std::unique_ptr<ClassifiedOutput> classified;
  if (Classer) {
    auto c = produceClassified();
    if (!c) return errors::Wrap(c.error(), kProcess, "");
    classified = std::move(*c);
  }
  if (classified) {
    // The global dictionary takes number 0, ahead of each text region that refers to it.
    if (auto s = encodeSegment(*classified->global); !s) return s.error();
  }
  for (std::int64_t p = 1; p <= NumberOfPages; ++p) {
    auto it = Pages.find(p);
    if (it == Pages.end()) return errors::Errorf(kProcess, "page: '{}' not found", p);
    Page& page = *it->second;
    // The page information first; the classified segments (or, with nothing classified in
    // the whole document, one generic region) right after it.
    std::vector<Header*> order;
    for (Header* h : page.Segments) order.push_back(h);
    // Owns the headers made for this page while `order` points at them; it must outlive the
    // writing loop below.
    std::vector<std::unique_ptr<Header>> extra;
    if (page.EncodingMethod != GenericEM) {
      if (classified) {
        for (auto& h : classified->pageSegments[p]) extra.push_back(std::move(h));
      } else {
        // Without a single component in the document there is nothing to build a dictionary from,
        // so the whole page is coded as one bitmap.
        auto region = std::make_unique<GenericRegion>();
        if (auto s = region->InitEncode(page.Bitmap, 0, 0, 0, true); !s) return errors::Wrap(s.error(), kProcess, "");
        extra.push_back(newHeader(Type::TImmediateGenericRegion, p, std::move(region)));
      }
      std::vector<Header*> withExtra;
      for (std::size_t i = 0; i < order.size(); ++i) {
        withExtra.push_back(order[i]);
        // With information and end of page in the list and a dictionary and a text region as
        // extras, the result is information, dictionary, text, end of page.
        if (i == 0) {
          for (auto& h : extra) withExtra.push_back(h.get());
        }
      }
      order = std::move(withExtra);
    }
    for (Header* h : order) {
      if (auto s = encodeSegment(*h); !s) return s.error();
    }
    if (page.EncodingMethod != GenericEM && classified) {
      // Uses the same components and unbordered templates as the segments just written, so the
      // result shows what this Encode placed.
      auto rec = Classer->Reconstruct(p, classified->pageComponents[p], *classified->templates, page.FinalWidth,
                                      page.FinalHeight);
      if (!rec) return errors::Wrap(rec.error(), kProcess, "");
      reconstructions_[p] = *rec;
    }
  }
  if (FullHeaders) {
    Header eof;
    eof.Type = Type::TEndOfFile;
    if (auto s = encodeSegment(eof); !s) return errors::Wrap(s.error(), "encodeEOFHeader", "");
  }
  auto data = w.Data();
  // A mismatch is merely logged; the returned bytes are the buffer's own, whatever the sum says.
  if (sum != static_cast<std::int64_t>(data.size())) {
    common::Log.Debug("Bytes written (n): '{}' is not equal to the length of the data encoded: '{}'", sum, data.size());
  }
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

// Returns the page's own bitmap when the last Encode stored no reconstruction for it: a generic
// page, a classified page in a document without components, or a page not encoded yet.
common::Result<bitmap::BitmapPtr> Document::Reconstruction(std::int64_t pageNumber) {
  auto it = Pages.find(pageNumber);
  if (it == Pages.end()) return errors::Errorf("Document.Reconstruction", "page: '{}' not found", pageNumber);
  if (auto r = reconstructions_.find(pageNumber); r != reconstructions_.end()) return r->second;
  return it->second->Bitmap;
}

}  // namespace doriziveze::internal::jbig2::document
