/*
 * Reads and writes the fixed-layout records of JBIG2 segment data: region information, page
 * information and the line number of a stripe's end. The readers take their fields in stream order
 * from the reader's current position and stop at the first failed read. The writers put out the
 * same layout and give the byte count. Reading region information leaves the reader just behind
 * it, where the fields of the particular region kind go on.
 */
#include "doriziveze/internal/jbig2/document/segments/regions.h"

#include <fmt/format.h>

#include "doriziveze/internal/jbig2/document/segments/writing.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

// Needs an object built with a reader. After a failed read, the fields before the failed one
// already hold their new values.
common::Status RegionSegment::parseHeader() {
  if (!r_) return errors::Error("parseHeader", "no reader");
  struct Field {
    std::uint32_t* out;
    const char* name;
  };
  // The order of this table is the order in the stream; the names serve the error messages.
  const Field fields[] = {{&BitmapWidth, "width"}, {&BitmapHeight, "height"}, {&XLocation, "x location"},
                          {&YLocation, "y location"}};
  for (const Field& f : fields) {
    auto v = r_->ReadBits(32);
    if (!v.ok()) return errors::Wrap(v.error(), "parseHeader", f.name);
    *f.out = static_cast<std::uint32_t>(*v);
  }
  // These five bits are read just to move the reader on, and their value is dropped. The operator
  // is the low three bits of the same byte.
  auto dirty = r_->ReadBits(5);
  if (!dirty.ok()) return errors::Wrap(dirty.error(), "parseHeader", "diry read");
  auto op = r_->ReadBits(3);
  if (!op.ok()) return errors::Wrap(op.error(), "parseHeader", "combination operator");
  CombinaionOperator = static_cast<bitmap::CombinationOperator>(*op);
  return {};
}

common::Result<std::int64_t> RegionSegment::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "RegionSegment.Encode";
  const std::pair<std::uint32_t, const char*> values[] = {
      {BitmapWidth, "Width"}, {BitmapHeight, "Height"}, {XLocation, "XLocation"}, {YLocation, "YLocation"}};
  for (const auto& [v, what] : values) {
    if (auto s = writeBE(w, v, 4); !s) return errors::Wrap(s.error(), kProcess, what);
  }
  // The upper five bits go out as 0, and the mask keeps the operator from spilling into them.
  if (auto s = w.WriteByte(static_cast<std::uint8_t>(CombinaionOperator & 7)); !s) {
    return errors::Wrap(s.error(), kProcess, "combination operator");
  }
  return Size();
}

std::string RegionSegment::String() const {
  return fmt::format("\t[REGION SEGMENT]\n\t\t- Bitmap (width, height) [{}x{}]\n\t\t- Location (x,y): [{},{}]\n"
                     "\t\t- CombinationOperator: {}",
                     BitmapWidth, BitmapHeight, XLocation, YLocation, bitmap::String(CombinaionOperator));
}

common::Status PageInformationSegment::Init(Header*, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  std::uint64_t v[4];
  for (auto& x : v) {
    auto b = r->ReadBits(32);
    if (!b.ok()) return errors::Wrap(b.error(), "PageInformationSegment.Init", "");
    // Dropping the top bit keeps the value within 31 bits: 0xFFFFFFFF becomes 0x7FFFFFFF, the mark
    // for a page height not known yet.
    x = *b & 0x7FFFFFFFu;
  }
  PageBMWidth = static_cast<std::int64_t>(v[0]);
  PageBMHeight = static_cast<std::int64_t>(v[1]);
  ResolutionX = static_cast<std::int64_t>(v[2]);
  ResolutionY = static_cast<std::int64_t>(v[3]);
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return errors::Wrap(flags.error(), "PageInformationSegment.Init", "");
  // Flags of 0x44, for example, mean that the override is allowed, the default pixel is 1 and the
  // operator is 0.
  combinaitonOperatorOverrideAllowed = (*flags & 0x40u) != 0;
  requiresAuxiliaryBuffer = (*flags & 0x20u) != 0;
  combinationOperator = static_cast<bitmap::CombinationOperator>((*flags >> 3) & 3u);
  defaultPixelValue = static_cast<std::uint8_t>((*flags >> 2) & 1u);
  mightContainRefinements = (*flags & 2u) != 0;
  IsLossless = (*flags & 1u) != 0;
  auto stripe = r->ReadBits(16);
  if (!stripe.ok()) return errors::Wrap(stripe.error(), "PageInformationSegment.Init", "");
  // The top bit tells whether the page is striped and the other 15 hold the size: 0x8010 is a
  // striped page with a maximum stripe size of 16.
  IsStripe = (*stripe & 0x8000u) != 0;
  MaxStripeSize = static_cast<std::uint16_t>(*stripe & 0x7FFFu);
  return {};
}

std::string PageInformationSegment::String() const {
  return fmt::format(
      "\n[PAGE-INFORMATION-SEGMENT]\n\t- BMHeight: {}\n\t- BMWidth: {}\n\t- ResolutionX: {}\n\t- ResolutionY: {}\n"
      "\t- CombinationOperator: {}\n\t- CombinationOperatorOverride: {}\n\t- IsLossless: {}\n"
      "\t- RequiresAuxiliaryBuffer: {}\n\t- MightContainRefinements: {}\n\t- IsStriped: {}\n\t- MaxStripeSize: {}\n",
      PageBMHeight, PageBMWidth, ResolutionX, ResolutionY, bitmap::String(combinationOperator),
      combinaitonOperatorOverrideAllowed, IsLossless, requiresAuxiliaryBuffer, mightContainRefinements, IsStripe,
      MaxStripeSize);
}

common::Result<std::int64_t> PageInformationSegment::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "PageInformationSegment.Encode";
  // Width goes before height, as Init reads them; swapping the entries would swap the page's sides
  // for a reader.
  const std::pair<std::int64_t, const char*> values[] = {
      {PageBMWidth, "width"}, {PageBMHeight, "height"}, {ResolutionX, "x resolution"}, {ResolutionY, "y resolution"}};
  std::int64_t n = 0;
  for (const auto& [v, what] : values) {
    if (auto s = writeBE(w, static_cast<std::uint64_t>(v) & 0xFFFFFFFFu, 4); !s) {
      return errors::Wrap(s.error(), kProcess, what);
    }
    n += 4;
  }
  // Puts each flag at the bit Init takes it from; the operator has two bits here, against three in
  // the region information.
  const auto flags = static_cast<std::uint8_t>((combinaitonOperatorOverrideAllowed ? 0x40 : 0) |
                                               (requiresAuxiliaryBuffer ? 0x20 : 0) | ((combinationOperator & 3) << 3) |
                                               ((defaultPixelValue & 1) << 2) | (mightContainRefinements ? 0x02 : 0) |
                                               (IsLossless ? 0x01 : 0));
  if (auto s = w.WriteByte(flags); !s) return errors::Wrap(errors::Wrap(s.error(), "encodeFlags", ""), kProcess, "");
  ++n;
  // A page without stripes writes 0 even when MaxStripeSize is set, so the size is written just
  // for striped pages: 16 goes out as 0x8010.
  const std::uint16_t striping = IsStripe ? static_cast<std::uint16_t>(MaxStripeSize | 0x8000) : 0;
  if (auto s = writeBE(w, striping, 2); !s) {
    auto inner = IsStripe ? errors::Wrapf(s.error(), "encodeStripingInformation", "striping: {}", MaxStripeSize)
                          : errors::Wrap(s.error(), "encodeStripingInformation", "no striping");
    return errors::Wrap(inner, kProcess, "");
  }
  // Four values of 4 bytes and the flags make 17, and the striping field brings the count to 19.
  return n + 2;
}

common::Status EndOfStripe::Init(Header*, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  auto v = r->ReadBits(32);
  if (!v.ok()) return v.error();
  // The line number is kept to 31 bits, like the page's own measures.
  lineNumber_ = static_cast<std::int64_t>(*v & 0x7FFFFFFFu);
  return {};
}

}  // namespace doriziveze::internal::jbig2::segments
