/*
 * Splits a JBIG2 input into segments and draws its pages. DecodeDocument takes over the input and
 * the globals, then mapData reads the segment headers in order and files each one under its page,
 * or under the globals when it belongs to no page. Nothing is drawn at that point: Page::GetBitmap
 * composes the page on first use, keeps the result and drops the parsed segment data. The document
 * owns the headers it reads, while pages and globals hold plain pointers to them, so those
 * pointers are good only as long as the owning document lives.
 */
#include "doriziveze/internal/jbig2/document/document.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/document/segments/regions.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::document {

using segments::Header;
using segments::Type;

namespace {

// Picks the segments that are drawn straight onto the page; composePageBitmap passes over other
// kinds of region without drawing them.
bool isImmediateRegion(Type t) {
  switch (t) {
    case Type::TImmediateTextRegion:
    case Type::TImmediateLosslessTextRegion:
    case Type::TImmediateHalftoneRegion:
    case Type::TImmediateLosslessHalftoneRegion:
    case Type::TImmediateGenericRegion:
    case Type::TImmediateLosslessGenericRegion:
    case Type::TImmediateGenericRefinementRegion:
    case Type::TImmediateLosslessGenericRefinementRegion:
      return true;
    default:
      return false;
  }
}

}  // namespace

common::Result<Header*> Globals::GetSegment(std::int64_t segmentNumber) const {
  if (Segments.empty()) return errors::Error("Globals.GetSegment", "globals are empty");
  for (Header* h : Segments) {
    if (h->SegmentNumber == segmentNumber) return h;
  }
  return errors::Error("Globals.GetSegment", "segment not found");
}

common::Result<Header*> Globals::GetSegmentByIndex(std::int64_t index) const {
  if (Segments.empty()) return errors::Error("Globals.GetSegmentByIndex", "globals are empty");
  if (index < 0 || static_cast<std::uint64_t>(index) >= Segments.size()) {
    return errors::Error("Globals.GetSegmentByIndex", "index out of range");
  }
  return Segments[static_cast<std::size_t>(index)];
}

common::Result<Header*> Globals::GetSymbolDictionary() const {
  if (Segments.empty()) return errors::Error("Globals.GetSymbolDictionary", "globals are empty");
  for (Header* h : Segments) {
    if (h->Type == Type::TSymbolDictionary) return h;
  }
  return errors::Error("Globals.GetSymbolDictionary", "global symbol dictionary not found");
}

common::Result<Header*> Page::GetSegment(std::int64_t number) {
  for (Header* h : Segments) {
    if (h->SegmentNumber == number) return h;
  }
  std::vector<std::uint32_t> known;
  known.reserve(Segments.size());
  for (Header* h : Segments) known.push_back(h->SegmentNumber);
  return errors::Errorf("Page.GetSegment", "segment with number: '{}' not found in the page: '{}'. Known segment numbers: [{}]",
                        number, PageNumber, fmt::join(known, " "));
}

std::string Page::String() const { return fmt::format("Page #{}", PageNumber); }

// A finished page is returned as it stands, without using ctx. After a failure Bitmap is still
// null, so the next call composes again from the start. On success composePageBitmap has already
// cleared the segment data itself.
common::Result<bitmap::BitmapPtr> Page::GetBitmap(segments::DecodingContext& ctx) {
  if (Bitmap) return Bitmap;
  if (auto st = composePageBitmap(ctx); !st.ok()) {
    clearSegmentData();
    return st.error();
  }
  return Bitmap;
}

void Page::clearSegmentData() {
  for (Header* h : Segments) h->CleanSegmentData();
}

common::Status Page::composePageBitmap(segments::DecodingContext& ctx) {
  // Succeeds without making a bitmap, so GetBitmap then returns a null pointer. mapData creates no
  // page with this number, as it files such segments under the globals.
  if (PageNumber == 0) return {};
  Header* infoHeader = nullptr;
  for (Header* h : Segments) {
    if (h->Type == Type::TPageInformation) {
      infoHeader = h;
      break;
    }
  }
  if (infoHeader == nullptr) {
    common::Log.Debug("Page information segment not found for page: {}.", String());
    return errors::Error("composePageBitmap", "page information segment not found");
  }
  auto infoData = infoHeader->GetSegmentData(ctx);
  if (!infoData.ok()) return infoData.error();
  auto* info = dynamic_cast<segments::PageInformationSegment*>(*infoData);
  if (info == nullptr) return errors::Error("composePageBitmap", "page information segment is of invalid type");

  // Every immediate region's data, parsed; they give the height of a striped page of
  // unknown height and the count for the page-sized single region.
  std::vector<segments::Regioner*> regions;
  // -1 means that no end of stripe was met; 0 would not do, as it is a valid last row.
  std::int64_t lastEndRow = -1;
  std::int64_t lowestRow = 0;
  for (Header* h : Segments) {
    if (h->Type == Type::TEndOfStrip) {
      auto d = h->GetSegmentData(ctx);
      if (!d.ok()) return d.error();
      auto* eos = dynamic_cast<segments::EndOfStripe*>(*d);
      if (eos == nullptr) return errors::Error("collectPageStripes", "EndOfStripe is not of valid type");
      lastEndRow = std::max(lastEndRow, eos->LineNumber());
      continue;
    }
    if (!isImmediateRegion(h->Type)) continue;
    auto d = h->GetSegmentData(ctx);
    if (!d.ok()) return d.error();
    auto* region = dynamic_cast<segments::Regioner*>(*d);
    if (region == nullptr) {
      return errors::Errorf("createNormalPage", "invalid jbig2 segment type - not a Regioner: {}", segments::String(h->Type));
    }
    const segments::RegionSegment* ri = region->GetRegionInfo();
    // Widened to 64 bits before adding, so a large offset plus a large height can't wrap. A region
    // at row 16 that is 48 high gives 64.
    lowestRow = std::max<std::int64_t>(lowestRow, std::int64_t{ri->YLocation} + ri->BitmapHeight);
    regions.push_back(region);
  }

  const std::int64_t width = info->PageBMWidth;
  std::int64_t height = info->PageBMHeight;
  // The marker value counts as unknown only on a striped page. Stripes ending at rows 99 and 199
  // then give a height of 200, because line numbers start at 0.
  if (height == 0x7FFFFFFF && info->IsStripe) {
    // The page ends with its last stripe; without an end of stripe, with its lowest region.
    height = lastEndRow >= 0 ? lastEndRow + 1 : lowestRow;
  }
  FinalWidth = width;
  FinalHeight = height;
  ResolutionX = info->ResolutionX;
  ResolutionY = info->ResolutionY;

  const bool fill = info->DefaultPixelValue() != 0;
  auto made = ctx.NewBitmap(width, height);
  if (!made.ok()) return errors::Wrap(made.error(), "composePageBitmap", "");
  bitmap::BitmapPtr page = *made;
  if (fill) page->SetDefaultPixel();
  ctx.Page = page.get();
  // ctx.Page is a plain pointer to a bitmap held by this call, so it is set back to null on every
  // way out, errors included. Declared after page, the guard runs before page is released.
  struct PageReset {
    segments::DecodingContext& c;
    ~PageReset() { c.Page = nullptr; }
  } reset{ctx};

  // Regions are drawn in segment order. This matters because each one is combined with the pixels
  // that earlier ones left, and the bitmap in ctx.Page shows the page as drawn so far.
  for (segments::Regioner* region : regions) {
    auto bm = region->GetRegionBitmap(ctx);
    if (!bm.ok()) return errors::Wrap(bm.error(), "createNormalPage", "");
    const segments::RegionSegment* ri = region->GetRegionInfo();
    // The region's own operator counts only where the page information allows an override;
    // otherwise the page's operator applies to every region.
    const bitmap::CombinationOperator op =
        info->CombinationOperatorOverrideAllowed() ? ri->CombinaionOperator : info->CombinationOperator();
    const bitmap::Bitmap& rb = **bm;
    // Taking the region's bitmap equals composing it only for these cases.
    if (regions.size() == 1 && !fill && rb.Width == width && rb.Height == height && ri->XLocation == 0 &&
        ri->YLocation == 0 && (op == bitmap::CmbOpOr || op == bitmap::CmbOpXor || op == bitmap::CmbOpReplace)) {
      // On a page of 0 pixels, or, xor and replace all give the region's own pixels back, while
      // and would give 0 throughout. ctx.Page has to follow at once, since this assignment lets go
      // of the blank page it pointed to.
      page = *bm;
      ctx.Page = page.get();
      continue;
    }
    // Placing a region moves words, about eight pixels for the cost of one decoded.
    if (auto st = ctx.Spend(static_cast<std::uint64_t>(rb.Width) * static_cast<std::uint64_t>(rb.Height) / 8 + segments::kStepWork);
        !st.ok()) {
      // The work is charged before the pixels are moved: a region of 1600 x 800 costs 160000 plus
      // kStepWork. A refusal ends the page, and the partly drawn bitmap is not kept.
      return st;
    }
    if (auto st = bitmap::Blit(rb, *page, std::int64_t{ri->XLocation}, std::int64_t{ri->YLocation}, op); !st.ok()) {
      return errors::Wrap(st.error(), "createNormalPage", "");
    }
  }
  // Stored only once every region is in place, so a half-drawn page is never cached. The pointers
  // in regions come from the segment data and must not be used after the clearing below.
  Bitmap = page;
  clearSegmentData();
  return {};
}

common::Result<Header*> Document::GetGlobalSegment(std::int64_t number) {
  auto h = GlobalSegments.GetSegment(number);
  if (!h.ok()) return errors::Wrap(h.error(), "GetGlobalSegment", "");
  return *h;
}

Page* Document::PageAt(std::int64_t pageNumber) {
  // Uses find because the index operator would add an empty entry for a page that doesn't exist
  // and so change Pages.size().
  auto it = Pages.find(pageNumber);
  return it == Pages.end() ? nullptr : it->second.get();
}

common::Result<segments::Pager*> Document::GetPage(std::int64_t pageNumber) {
  if (pageNumber < 0) {
    common::Log.Debug("invalid page number: {}", pageNumber);
    return errors::Errorf("Document.GetPage", "invalid jbig2 document - provided invalid page number: {}", pageNumber);
  }
  if (static_cast<std::uint64_t>(pageNumber) > Pages.size()) {
    return errors::Error("Document.GetPage", "invalid jbig2 document - page not found");
  }
  // Number 0 passes both range checks and fails here, since mapData never files a page under it.
  Page* p = PageAt(pageNumber);
  if (p == nullptr) return errors::Error("Document.GetPage", "invalid jbig2 document - page not found");
  return static_cast<segments::Pager*>(p);
}

common::Status Document::parseFileHeader(std::uint64_t& offset) {
  const auto& in = *InputStream;
  if (in.size() < 9) return errors::Wrap(common::Error(common::ErrEOF), "parseFileHeader", "reserved bits");
  // Byte 8 follows the eight ID bytes. Flags of 1 mean sequential order with a page count in bytes
  // 9 to 12, high byte first, so 0, 0, 0, 3 is three pages and the segments start at 13. With bit
  // 2 set there is no count, and they start at 9.
  const std::uint8_t flags = in[8];
  GBUseExtTemplate = (flags & 4u) != 0;
  NumberOfPagesUnknown = (flags & 2u) != 0;
  OrganizationType = (flags & 1u) != 0 ? segments::OrganizationType::OSequential : segments::OrganizationType::ORandom;
  offset = 9;
  if (!NumberOfPagesUnknown) {
    if (in.size() < 13) return errors::Wrap(common::Error(common::ErrEOF), "parseFileHeader", "number of pages");
    NumberOfPages = (std::uint32_t{in[9]} << 24) | (std::uint32_t{in[10]} << 16) | (std::uint32_t{in[11]} << 8) | in[12];
    offset = 13;
  }
  return {};
}

common::Status Document::mapData() {
  const auto& in = *InputStream;
  // The file header: all eight ID bytes, else none; an input ending inside a matching
  // prefix fails.
  bool header = true;
  // The first differing byte means there is no file header: the segments then start at offset 0
  // and OrganizationType keeps its initial value. An empty input fails on the first pass.
  for (std::size_t i = 0; i < std::size(kFileHeaderID); ++i) {
    if (i >= in.size()) return errors::Wrap(common::Error(common::ErrEOF), "mapData", "");
    if (in[i] != kFileHeaderID[i]) {
      header = false;
      break;
    }
  }
  std::uint64_t offset = 0;
  if (header) {
    if (auto st = parseFileHeader(offset); !st.ok()) return errors::Wrap(st.error(), "mapData", "");
    FullHeaders = true;
  }
  std::vector<Header*> read;
  for (;;) {
    auto made = segments::NewHeader(this, InputStream, offset, OrganizationType);
    if (!made.ok()) return errors::Wrap(made.error(), "mapData", "");
    // Taken before the move below empties made; the header itself stays where it is, so h remains
    // good for the page, the globals and the read list.
    Header* h = made->get();
    headers_.push_back(std::move(*made));
    if (h->Type != Type::TEndOfFile) {
      if (h->PageAssociation != 0) {
        auto& page = Pages[h->PageAssociation];
        if (!page) {
          page = std::make_unique<Page>();
          page->PageNumber = h->PageAssociation;
          page->Document = this;
          if (NumberOfPagesUnknown) ++NumberOfPages;
        }
        page->Segments.push_back(h);
      } else {
        GlobalSegments.AddSegment(h);
      }
    }
    read.push_back(h);
    // In random order the headers stand together and all data follows them; otherwise each
    // header's data comes before the next header. For a header at 13 that is 11 bytes long with 30
    // data bytes right behind it, the next header is at 24 in random order and at 54 in sequential
    // order.
    offset = OrganizationType == segments::OrganizationType::ORandom
                 ? offset + static_cast<std::uint64_t>(h->HeaderLength)
                 : h->SegmentDataStartOffset + h->SegmentDataLength;
    // Fewer than four bytes left hold no further header.
    if (h->Type == Type::TEndOfFile || offset > in.size() || in.size() - offset < 4) break;
  }
  // A file may declare fewer pages than it holds (some writers put 0 there): the pages met count.
  if (NumberOfPages < Pages.size()) NumberOfPages = static_cast<std::uint32_t>(Pages.size());
  // offset now stands just past the last header, where the data begins, so the parts are handed
  // out in the order the headers were read.
  if (OrganizationType == segments::OrganizationType::ORandom) {
    for (Header* h : read) {
      h->SegmentDataStartOffset = offset;
      // Compares by subtraction so that no sum can wrap, and the first test keeps the subtraction
      // from going below 0. With 100 bytes of input, offset 90 and length 20, 90 > 80 fails.
      if (h->SegmentDataLength > in.size() || offset > in.size() - h->SegmentDataLength) {
        return errors::Error("mapData", "segment data beyond the end of the input");
      }
      offset += h->SegmentDataLength;
    }
  }
  return {};
}

common::Result<std::unique_ptr<Document>> DecodeDocument(segments::Bytes input, const Globals* globals) {
  auto d = std::make_unique<Document>();
  d->InputStream = std::move(input);
  // Copies the list of pointers, not the headers, so whatever owns them must outlive this
  // document. It has to come before mapData, which adds this input's own global segments to the
  // same list.
  if (globals != nullptr) d->GlobalSegments = *globals;
  if (auto st = d->mapData(); !st.ok()) return st.error();
  return d;
}

}  // namespace doriziveze::internal::jbig2::document
