/*
 * Turns segment headers and their data into JBIG2 bytes. Regions and dictionaries work in two
 * steps: InitEncode records the input, and Encode writes the fixed fields followed by one
 * arithmetic-coded block from a fresh encoder. Header::Encode drives this, coding the data into a
 * buffer of its own first because the header in front of it states its length. The dictionaries
 * and text regions share symbol maps: SymbolDictionary::Encode fills them and TextRegion::Encode
 * reads them, so dictionaries must be encoded first. Each Encode returns its byte count, which its
 * caller adds up.
 */
#include "doriziveze/internal/jbig2/document/encoding/segments.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::document::encoding {

namespace arith = encoder::arithmetic;

namespace {

// Writes the low `bytes` bytes of v, highest first, and drops anything above them: 0x0102 in two
// bytes gives 01 02. `bytes` must be at most 4, the size of the local array.
common::Status writeBE(writer::BinaryWriter& w, std::uint64_t v, int bytes) {
  std::array<std::uint8_t, 4> b{};
  for (int i = 0; i < bytes; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  auto n = w.Write(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(bytes)));
  if (!n) return n.error();
  return {};
}

// Writes X and Y alternately, each as a signed byte in two's complement, so -3 becomes FD. It
// stops at the end of the shorter list; a caller that needs an exact number of pairs has to check
// the sizes itself.
common::Status writeATPairs(writer::BinaryWriter& w, const std::vector<std::int8_t>& xs,
                            const std::vector<std::int8_t>& ys, const char* process) {
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (auto s = w.WriteByte(static_cast<std::uint8_t>(xs[i])); !s) return errors::Wrapf(s.error(), process, "X[{}]", i);
    if (auto s = w.WriteByte(static_cast<std::uint8_t>(ys[i])); !s) return errors::Wrapf(s.error(), process, "Y[{}]", i);
  }
  return {};
}

// The nominal template-0 AT pixels.
const std::vector<std::int8_t> kATX = {3, -3, 2, -2};
// Matched with kATX by index: (3,-1), (-3,-1), (2,-2), (-2,-2). The pixels lie in rows above the
// current one, which are already coded when they are used.
const std::vector<std::int8_t> kATY = {-1, -1, -2, -2};

}  // namespace

// The width of each referred-to number follows from this segment's own number, because a segment
// refers to lower numbers. Segment 256 can refer to 255 at most, which fits one byte; segment 257
// needs two.
int Header::referenceSize() const {
  if (SegmentNumber <= 256) return 1;
  if (SegmentNumber <= 65536) return 2;
  return 4;
}

// Writes one whole segment, header and then data, and updates the length fields on the way.
// SegmentNumber must be set beforehand, both here and in each segment referred to.
common::Result<std::int64_t> Header::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "Header.Write";
  // A segment starts on a byte boundary, so bits left over in the writer are closed off first.
  w.FinishByte();
  writer::Buffer data = writer::BufferedMSB();
  if (SegmentData) {
    auto n = SegmentData->Encode(data);
    if (!n) return errors::Wrap(n.error(), kProcess, "");
    // Replaces any length set earlier, so the header states what was really coded. A segment
    // without data keeps the length it had.
    SegmentDataLength = static_cast<std::uint64_t>(*n);
  }
  // One byte holds pages up to 255. The switch to four bytes must come before the flags are built,
  // since bit 6 announces the width of this field.
  if (PageAssociation >= 256) PageAssociationFieldSize = true;
  writer::Buffer head = writer::BufferedMSB();
  if (auto s = writeBE(head, SegmentNumber, 4); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "Header.writeSegmentNumber", ""), kProcess, "");
  }
  // The type takes the low six bits, bit 6 is the width of the page field and bit 7 the retain
  // flag.
  const auto flags = static_cast<std::uint8_t>((Type & 0x3F) | (RetainFlag ? 0x80 : 0) | (PageAssociationFieldSize ? 0x40 : 0));
  if (auto s = head.WriteByte(flags); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "Header.writeFlags", "writing segment type number failed"), kProcess, "");
  }
  // Collected anew from the headers on each call, because numbers may change between encodings. A
  // referred segment that has not been numbered yet would leave a stale number here.
  RTSNumbers.clear();
  for (const Header* h : RTSegments) RTSNumbers.push_back(h->SegmentNumber);
  const std::size_t count = RTSNumbers.size();
  // The short form packs the count into the top three bits of one byte, above the retain bits: two
  // references without retain bits give 0x40.
  if (count <= 4) {
    const std::uint8_t retain = RetainBits.empty() ? 0 : RetainBits[0];
    if (auto s = head.WriteByte(static_cast<std::uint8_t>((count << 5) | retain)); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "short format"), kProcess, "");
    }
  } else {
    // The long form sets the top three bits as its marker, which leaves 29 bits for the count.
    if (count > 0x1FFFFFFF) return errors::Error("writeReferredToCount", "too many referred-to segments");
    if (auto s = writeBE(head, count | 0xE0000000u, 4); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "long format"), kProcess, "");
    }
    // One retain bit for this segment and one for each reference, rounded up to bytes: 5
    // references take 1 byte, 8 take 2. Absent retain bytes are written as 0.
    for (std::size_t i = 0; i < (count + 8) / 8; ++i) {
      if (auto s = head.WriteByte(i < RetainBits.size() ? RetainBits[i] : 0); !s) {
        return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "long format"), kProcess, "");
      }
    }
  }
  const int ref = referenceSize();
  for (auto n : RTSNumbers) {
    if (auto s = writeBE(head, static_cast<std::uint64_t>(n), ref); !s) {
      const char* what = ref == 1 ? "uint8" : ref == 2 ? "uint16" : "uint32 size";
      return errors::Wrap(errors::Wrap(s.error(), "writeReferredToSegments", what), kProcess, "");
    }
  }
  if (auto s = writeBE(head, static_cast<std::uint64_t>(PageAssociation), PageAssociationFieldSize ? 4 : 1); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "writeSegmentPageAssociation",
                                     PageAssociationFieldSize ? "4 byte page number" : "pageSize != 4"),
                        kProcess, "");
  }
  if (auto s = writeBE(head, SegmentDataLength & 0xFFFFFFFFu, 4); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "Header.writeSegmentDataLength", ""), kProcess, "");
  }
  // The header is assembled apart and written in one go, so HeaderLength is its full size.
  auto hn = w.Write(head.Data());
  if (!hn) return errors::Wrap(hn.error(), kProcess, "");
  HeaderLength = static_cast<std::int64_t>(*hn);
  if (SegmentData) {
    auto dn = w.Write(data.Data());
    if (!dn) return errors::Wrap(dn.error(), kProcess, "write segment data");
  }
  return HeaderLength + static_cast<std::int64_t>(SegmentDataLength);
}

// Writes 19 bytes: four 4-byte fields, one flag byte and two bytes of striping.
common::Result<std::int64_t> PageInformationSegment::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "PageInformationSegment.Encode";
  const std::pair<std::int64_t, const char*> values[] = {
      {PageBMWidth, "width"}, {PageBMHeight, "height"}, {ResolutionX, "x resolution"}, {ResolutionY, "y resolution"}};
  std::int64_t n = 0;
  for (const auto& [v, what] : values) {
    if (auto s = writeBE(w, static_cast<std::uint64_t>(v) & 0xFFFFFFFFu, 4); !s) {
      return errors::Wrap(s.error(), kProcess, what);
    }
    n += 4;
  }
  // From the low bit up: lossless, may contain refinements, default pixel, two bits of combination
  // operator, auxiliary buffer, operator override. A lossless page with nothing else set gives
  // 0x01.
  const auto flags = static_cast<std::uint8_t>((combinaitonOperatorOverrideAllowed ? 0x40 : 0) |
                                               (requiresAuxiliaryBuffer ? 0x20 : 0) | ((combinationOperator & 3) << 3) |
                                               ((defaultPixelValue & 1) << 2) | (mightContainRefinements ? 0x02 : 0) |
                                               (IsLossless ? 0x01 : 0));
  if (auto s = w.WriteByte(flags); !s) return errors::Wrap(errors::Wrap(s.error(), "encodeFlags", ""), kProcess, "");
  ++n;
  // Bit 15 marks a striped page and the bits below it hold the largest stripe height; an unstriped
  // page writes 0.
  const std::uint16_t striping = IsStripe ? static_cast<std::uint16_t>(MaxStripeSize | 0x8000) : 0;
  if (auto s = writeBE(w, striping, 2); !s) {
    auto inner = IsStripe ? errors::Wrapf(s.error(), "encodeStripingInformation", "striping: {}", MaxStripeSize)
                          : errors::Wrap(s.error(), "encodeStripingInformation", "no striping");
    return errors::Wrap(inner, kProcess, "");
  }
  return n + 2;
}

// The common start of region segments: size, location and combination operator, 17 bytes. The
// count returned comes from Size(), which must agree with the fields written here.
common::Result<std::int64_t> RegionSegment::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "RegionSegment.Encode";
  const std::pair<std::uint32_t, const char*> values[] = {
      {BitmapWidth, "Width"}, {BitmapHeight, "Height"}, {XLocation, "XLocation"}, {YLocation, "YLocation"}};
  for (const auto& [v, what] : values) {
    if (auto s = writeBE(w, v, 4); !s) return errors::Wrap(s.error(), kProcess, what);
  }
  if (auto s = w.WriteByte(static_cast<std::uint8_t>(CombinaionOperator & 7)); !s) {
    return errors::Wrap(s.error(), kProcess, "combination operator");
  }
  return Size();
}

// Checks everything before it assigns a member, so a refused call leaves the region as it was. The
// bitmap is held, not coded, until Encode, and its pixels must not change before then.
common::Status GenericRegion::InitEncode(bitmap::BitmapPtr bm, std::int64_t xLoc, std::int64_t yLoc, int gbTemplate,
                                         bool duplicateLineRemoval) {
  constexpr const char* kProcess = "GenericRegion.InitEncode";
  if (!bm) return errors::Error(kProcess, "provided nil bitmap");
  if (xLoc < 0 || yLoc < 0) return errors::Error(kProcess, "x and y location must be greater than 0");
  const int t = gbTemplate & 0xFF;
  if (t > 3) return errors::Errorf(kProcess, "provided template: '{}' not in valid range {{0,1,2,3}}", t);
  if (t != 0) return errors::Errorf(kProcess, "template: '{}' is not written, only template 0", t);
  // These values go into 32-bit fields, and the casts below would cut off larger ones without
  // notice.
  if (bm->Width > 0xFFFFFFFF || bm->Height > 0xFFFFFFFF || xLoc > 0xFFFFFFFF || yLoc > 0xFFFFFFFF) {
    return errors::Error(kProcess, "region beyond 32-bit sizes");
  }
  Bitmap = std::move(bm);
  GBTemplate = 0;
  GBAtX = kATX;
  GBAtY = kATY;
  // Starts from a fresh record so that nothing from an earlier use, such as a combination
  // operator, carries over.
  RegionInfo = RegionSegment{};
  RegionInfo.BitmapWidth = static_cast<std::uint32_t>(Bitmap->Width);
  RegionInfo.BitmapHeight = static_cast<std::uint32_t>(Bitmap->Height);
  RegionInfo.XLocation = static_cast<std::uint32_t>(xLoc);
  RegionInfo.YLocation = static_cast<std::uint32_t>(yLoc);
  // With this set, a row equal to the one above it costs a single coded decision instead of one
  // for each pixel.
  IsTPGDon = duplicateLineRemoval;
  return {};
}

// Writes the region record, the flags, the adaptive pixels and then the coded bitmap, the order in
// which a decoder needs them.
common::Result<std::int64_t> GenericRegion::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "GenericRegion.Encode";
  if (!Bitmap) return errors::Error(kProcess, "provided nil bitmap");
  auto n = RegionInfo.Encode(w);
  if (!n) return errors::Wrap(n.error(), kProcess, "RegionSegment");
  // Template 0 with duplicate line removal and arithmetic coding gives 0x08.
  const auto flags = static_cast<std::uint8_t>((IsTPGDon ? 0x08 : 0) | ((GBTemplate & 3) << 1) | (UseMMR ? 1 : 0));
  if (auto s = w.WriteByte(flags); !s) return errors::Wrap(s.error(), kProcess, "tpgdon");
  std::int64_t total = *n + 1;
  if (!UseMMR) {
    // Template 0 has four adaptive pixels and the other templates one. The sizes are checked
    // because writeATPairs would quietly write fewer pairs, and the decoder would take coded data
    // for the missing ones.
    const std::size_t pairs = GBTemplate == 0 ? 4 : 1;
    if (GBAtX.size() != pairs) return errors::Error("writeGBAtPixels", "gb at pair number doesn't match to GBAtX slice len");
    if (GBAtY.size() != pairs) return errors::Error("writeGBAtPixels", "gb at pair number doesn't match to GBAtY slice len");
    if (auto s = writeATPairs(w, GBAtX, GBAtY, "writeGBAtPixels"); !s) return errors::Wrap(s.error(), kProcess, "");
    // Two bytes per pair, so template 0 has 17 + 1 + 8 = 26 bytes ahead of the coded data.
    total += static_cast<std::int64_t>(2 * pairs);
  }
  arith::Encoder e;
  // Must be given the same setting as the flag byte above, or the decoder would read the row
  // decisions as pixels.
  if (auto s = e.EncodeBitmap(*Bitmap, IsTPGDon); !s) return errors::Wrap(s.error(), kProcess, "");
  // Flushes what the coder still holds; WriteTo must come after it.
  e.Final();
  auto coded = e.WriteTo(w);
  if (!coded) return errors::Wrap(coded.error(), kProcess, "");
  return total + *coded;
}

// `symbolList` picks the entries of `symbols` to store, and the map will give each one's position
// in the dictionary. The map is not filled here but in Encode; the pointer is not owned and must
// stay valid until then.
common::Status SymbolDictionary::InitEncode(bitmap::BitmapsPtr symbols, std::vector<std::int64_t> symbolList,
                                            SymbolMap* symbolMap, bool unborderSymbols) {
  constexpr const char* kProcess = "SymbolDictionary.InitEncode";
  SdATX = kATX;
  SdATY = kATY;
  if (!symbols) return errors::Error(kProcess, "symbols not defined");
  if (symbolMap == nullptr) return errors::Error(kProcess, "symbol map not defined");
  // Encode indexes the bitmaps directly with these values, so the range is settled here.
  for (auto k : symbolList) {
    if (k < 0 || k >= symbols->Size()) return errors::Errorf(kProcess, "symbol index: '{}' out of range", k);
  }
  if (symbolList.size() > 0xFFFFFFFFu) return errors::Error(kProcess, "too many symbols");
  symbols_ = std::move(symbols);
  symbolList_ = std::move(symbolList);
  // No symbols are imported and each new one is exported, so the two counts are equal.
  NumberOfNewSymbols = NumberOfExportedSymbols = static_cast<std::uint32_t>(symbolList_.size());
  symbolMap_ = symbolMap;
  unborderSymbols_ = unborderSymbols;
  return {};
}

// Codes the symbols grouped by height and records the position each one gets. Those positions
// follow the sorted order, not the list, which is why a text region must take its IDs from the
// map.
common::Result<std::int64_t> SymbolDictionary::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "SymbolDictionary.Encode";
  constexpr const char* kSym = "encodeSymbol";
  if (!symbols_ || symbolMap_ == nullptr) return errors::Error(kProcess, "symbol dictionary not defined");
  // Flags: arithmetic coding, template 0, no refinement, no retained contexts.
  if (auto s = writeBE(w, 0, 2); !s) return errors::Wrap(errors::Wrap(s.error(), "encodeFlags", "empty bits"), kProcess, "");
  if (auto s = writeATPairs(w, SdATX, SdATY, "encodeATFlags"); !s) return errors::Wrap(s.error(), kProcess, "");
  if (auto s = writeBE(w, NumberOfExportedSymbols, 4); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "encodeNumSyms", "exported symbols"), kProcess, "");
  }
  if (auto s = writeBE(w, NumberOfNewSymbols, 4); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "encodeNumSyms", "new symbols"), kProcess, "");
  }
  // Two flag bytes, the adaptive pixels and two 4-byte counts: 18 bytes with four pairs.
  std::int64_t n = 2 + 2 * static_cast<std::int64_t>(SdATX.size()) + 8;

  // Height classes ascending, each in ascending width; equal sizes keep list order.
  std::vector<std::size_t> order(symbolList_.size());
  std::iota(order.begin(), order.end(), 0);
  auto sym = [&](std::size_t k) -> const bitmap::Bitmap& {
    return *symbols_->Values[static_cast<std::size_t>(symbolList_[k])];
  };
  // Sorts positions and leaves the list alone. Symbols of 5x10, 3x10 and 4x8 (width by height)
  // come out as 4x8, 3x10, 5x10 and get the numbers 0, 1 and 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const auto& a = sym(i);
    const auto& b = sym(j);
    return a.Height != b.Height ? a.Height < b.Height : a.Width < b.Width;
  });
  arith::Encoder e;
  std::int64_t prevHeight = 0;
  std::int64_t coded = 0;
  // Drops positions from an earlier Encode before new ones are recorded.
  symbolMap_->clear();
  // Each round handles one height class; the inner loop moves i forward and takes at least one
  // symbol, so the outer loop ends.
  for (std::size_t i = 0; i < order.size();) {
    const std::int64_t h = sym(order[i]).Height;
    // Heights are coded as differences from the class before: heights 8 and 10 give 8 and then 2.
    if (auto s = e.EncodeInteger(arith::IADH, h - prevHeight); !s) {
      return errors::Wrap(errors::Wrapf(s.error(), kSym, "IADH for dh: '{}'", h - prevHeight), kProcess, "");
    }
    prevHeight = h;
    // Widths are differences too, but start again from 0 in each class: widths 3 and 5 give 3 and
    // then 2.
    std::int64_t prevWidth = 0;
    for (; i < order.size() && sym(order[i]).Height == h; ++i) {
      const auto& bm = sym(order[i]);
      if (auto s = e.EncodeInteger(arith::IADW, bm.Width - prevWidth); !s) {
        return errors::Wrap(errors::Wrapf(s.error(), kSym, "IADW for dw: '{}'", bm.Width - prevWidth), kProcess, "");
      }
      prevWidth = bm.Width;
      // The bitmaps share one coder with the integers, so its state runs on from symbol to symbol
      // and the order of calls is part of the format.
      if (auto s = e.EncodeBitmap(bm, false); !s) {
        return errors::Wrap(errors::Wrapf(s.error(), kSym, "Height: {} Width: {}", bm.Height, bm.Width), kProcess, "");
      }
      (*symbolMap_)[symbolList_[order[i]]] = coded++;
    }
    // The out-of-band value in place of a width tells the decoder that the height class is over.
    if (auto s = e.EncodeOOB(arith::IADW); !s) return errors::Wrap(errors::Wrap(s.error(), kSym, "IADW"), kProcess, "");
  }
  // Export flags are coded as run lengths that begin with the symbols not exported. With 3 symbols
  // the runs are 0 and 3: none left out, then all exported.
  if (auto s = e.EncodeInteger(arith::IAEX, 0); !s) {
    return errors::Wrap(errors::Wrap(s.error(), kSym, "exported symbols"), kProcess, "");
  }
  if (auto s = e.EncodeInteger(arith::IAEX, static_cast<std::int64_t>(symbolList_.size())); !s) {
    return errors::Wrap(errors::Wrap(s.error(), kSym, "number of symbols"), kProcess, "");
  }
  e.Final();
  auto written = e.WriteTo(w);
  if (!written) {
    return errors::Wrap(errors::Wrap(written.error(), kSym, "writing encoder context to 'w' writer"), kProcess, "");
  }
  return n + *written;
}

// Stores its arguments and does no checking; encodeSymbols does that later. The caller sets
// NumberOfSymbols itself, and it must equal the number of components. The maps are not owned and
// may still be empty now, but must be alive and filled when Encode runs.
void TextRegion::InitEncode(const SymbolMap* globalSymbolsMap, const SymbolMap* localSymbolsMap,
                            std::vector<std::int64_t> comps, std::shared_ptr<const bitmap::Points> inLL,
                            bitmap::BitmapsPtr symbols, std::shared_ptr<const basic::IntSlice> classIDs,
                            std::int64_t width, std::int64_t height, int symbits) {
  RegionInfo = RegionSegment{};
  RegionInfo.BitmapWidth = static_cast<std::uint32_t>(width);
  RegionInfo.BitmapHeight = static_cast<std::uint32_t>(height);
  globalSymbolsMap_ = globalSymbolsMap;
  localSymbolsMap_ = localSymbolsMap;
  componentNumbers_ = std::move(comps);
  inLL_ = std::move(inLL);
  symbols_ = std::move(symbols);
  assignments_ = std::move(classIDs);
  symBits_ = symbits;
}

common::Result<std::int64_t> TextRegion::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "TextRegion.Encode";
  auto n = RegionInfo.Encode(w);
  if (!n) return errors::Wrap(n.error(), kProcess, "");
  // Flags: OR, bottom-left corner, one strip, no refinement, arithmetic coding.
  if (auto s = writeBE(w, 0, 2); !s) return errors::Wrap(errors::Wrap(s.error(), "encodeFlags", "use huffman"), kProcess, "");
  auto m = encodeSymbols(w);
  if (!m) return errors::Wrap(m.error(), kProcess, "");
  return *n + 2 + *m;
}

// Writes the instance count and then the instances, strip by strip from the lower-left corners. A
// position is coded as the distance from the one before it, so the running values below must be
// updated exactly as a decoder would.
common::Result<std::int64_t> TextRegion::encodeSymbols(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "encodeSymbols";
  if (!inLL_ || !symbols_ || !assignments_) return errors::Error(kProcess, "text region not prepared");
  if (auto s = writeBE(w, NumberOfSymbols, 4); !s) return errors::Wrap(s.error(), kProcess, "NumberOfSymbolInstances");
  // Kept as a named local because the points made next are given its address.
  basic::IntSlice comps(componentNumbers_);
  auto points = bitmap::NewClassedPoints(inLL_, &comps);
  if (!points) return errors::Wrap(points.error(), kProcess, "");
  arith::Encoder e;
  // The starting strip position comes before the strips themselves; 0 lets the first strip's
  // difference count from the top of the region.
  if (auto s = e.EncodeInteger(arith::IADT, 0); !s) return errors::Wrap(s.error(), kProcess, "initial DT");
  auto strips = points->GroupByY();
  if (!strips) return errors::Wrap(strips.error(), kProcess, "");
  const std::int64_t globalCount = globalSymbolsMap_ ? static_cast<std::int64_t>(globalSymbolsMap_->size()) : 0;
  std::int64_t prevStripY = 0;
  // Carries over from strip to strip, unlike prevX and prevW, which start again in each one.
  std::int64_t prevFirstX = 0;
  for (auto& strip : *strips) {
    if (strip.Len() == 0) continue;
    // The first point stands for the whole strip, which works because a strip gathers points of
    // equal y. Strips at y 100 and 130 are coded as 100 and 30.
    auto y = strip.GetIntYByClass(0);
    if (!y) return errors::Wrap(y.error(), kProcess, "");
    if (auto s = e.EncodeInteger(arith::IADT, *y - prevStripY); !s) return errors::Wrap(s.error(), kProcess, "");
    prevStripY = *y;
    std::int64_t prevX = 0;
    std::int64_t prevW = 0;
    for (std::int64_t i = 0; i < strip.Len(); ++i) {
      auto x = strip.GetIntXByClass(i);
      if (!x) return errors::Wrap(x.error(), kProcess, "");
      // The strip gives a component number; the assignments turn it into a class, and the maps
      // turn the class into a symbol ID.
      const std::int64_t comp = strip.IntSlice.Values()[static_cast<std::size_t>(i)];
      auto cls = assignments_->Get(comp);
      if (!cls) return errors::Wrap(cls.error(), kProcess, "");
      std::int64_t id = 0;
      if (globalSymbolsMap_ && globalSymbolsMap_->count(*cls)) {
        id = globalSymbolsMap_->at(*cls);
      } else if (localSymbolsMap_ && localSymbolsMap_->count(*cls)) {
        // Local symbols are numbered after the global ones: with 5 global symbols, local position
        // 1 becomes ID 6. This holds as long as the segment refers to the global dictionary first.
        id = globalCount + localSymbolsMap_->at(*cls);
      } else {
        return errors::Errorf(kProcess, "Symobl: '{}' is not found in global and local symbol map", *cls);
      }
      auto sym = symbols_->GetBitmap(*cls);
      if (!sym) return errors::Wrap(sym.error(), kProcess, "");
      if (i == 0) {
        // The first symbol of a strip is measured from the first symbol of the strip before: x 50
        // and then 42 gives -8.
        if (auto s = e.EncodeInteger(arith::IAFS, *x - prevFirstX); !s) return errors::Wrap(s.error(), kProcess, "");
        prevFirstX = *x;
      } else {
        // Later symbols are measured from the last column of their neighbour, where a decoder
        // stands after drawing it. With a neighbour at x 10 of width 8, a symbol at x 20 gives 20
        // - 17 = 3; overlapping symbols can give a negative value.
        if (auto s = e.EncodeInteger(arith::IADS, *x - (prevX + prevW - 1)); !s) {
          return errors::Wrap(s.error(), kProcess, "");
        }
      }
      // The code length must match what a decoder works out from the referred dictionaries, or
      // each later value would be misread.
      if (auto s = e.EncodeIAID(symBits_, id); !s) return errors::Wrap(s.error(), kProcess, "");
      prevX = *x;
      prevW = (*sym)->Width;
    }
    // Ends the strip, since the number of instances in it is not written anywhere.
    if (auto s = e.EncodeOOB(arith::IADS); !s) return errors::Wrap(s.error(), kProcess, "");
  }
  e.Final();
  auto written = e.WriteTo(w);
  if (!written) return errors::Wrap(written.error(), kProcess, "");
  // The 4 bytes are the instance count written before the coded data.
  return 4 + *written;
}

}  // namespace doriziveze::internal::jbig2::document::encoding
