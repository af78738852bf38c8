/*
 * Reads and writes segment headers, and makes the data object of a segment when it is first asked
 * for. NewHeader reads the fields in stream order, resolves the referred-to segments through the
 * page and the globals, and works out how long the data is. GetSegmentData then parses the bytes
 * that Data() marks out and keeps the object in SegmentData. Encode goes the other way: it codes
 * the data first, because the header in front has to state its length.
 */
#include "doriziveze/internal/jbig2/document/segments/header.h"

#include <fmt/format.h>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/document/segments/writing.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"
#include "doriziveze/internal/jbig2/writer/buffer.h"

namespace doriziveze::internal::jbig2::segments {

// Made by the kinds table (kinds.cpp); null for kinds without data of their own.
common::Result<std::unique_ptr<Segmenter>> newSegmentData(segments::Type t);

std::string String(segments::Type t) {
  switch (t) {
    case Type::TSymbolDictionary: return "Symbol Dictionary";
    case Type::TIntermediateTextRegion: return "Intermediate Text Region";
    case Type::TImmediateTextRegion: return "Immediate Text Region";
    case Type::TImmediateLosslessTextRegion: return "Immediate Lossless Text Region";
    case Type::TPatternDictionary: return "Pattern Dictionary";
    case Type::TIntermediateHalftoneRegion: return "Intermediate Halftone Region";
    case Type::TImmediateHalftoneRegion: return "Immediate Halftone Region";
    case Type::TImmediateLosslessHalftoneRegion: return "Immediate Lossless Halftone Region";
    case Type::TIntermediateGenericRegion: return "Intermediate Generic Region";
    case Type::TImmediateGenericRegion: return "Immediate Generic Region";
    case Type::TImmediateLosslessGenericRegion: return "Immediate Lossless Generic Region";
    case Type::TIntermediateGenericRefinementRegion: return "Intermediate Generic Refinement Region";
    case Type::TImmediateGenericRefinementRegion: return "Immediate Generic Refinement Region";
    case Type::TImmediateLosslessGenericRefinementRegion: return "Immediate Lossless Generic Refinement Region";
    case Type::TPageInformation: return "Page Information";
    case Type::TEndOfPage: return "End Of Page";
    case Type::TEndOfStrip: return "End Of Strip";
    case Type::TEndOfFile: return "End Of File";
    case Type::TProfiles: return "Profiles";
    case Type::TTables: return "Tables";
    case Type::TExtension: return "Extension";
    case Type::TBitmap: return "Bitmap";
  }
  // NewHeader casts whatever six bits it reads to Type, so values outside the enumeration do
  // arrive here.
  return "Invalid Segment Kind";
}

namespace {

// The bytes of the coded data of an immediate generic region whose data length is unknown:
// they end with the end sequence (0xFF 0xAC after MQ data, 0x00 0x00 after MMR data) and the
// region's row count. Gives the data length and the row count.
common::Result<std::pair<std::uint64_t, std::uint32_t>> scanUnknownLength(std::span<const std::uint8_t> rest) {
  // Region information takes 17 bytes and the flags one more, so the flags are at index 17.
  if (rest.size() < 18) return errors::Error("parse", "generic region of unknown length ends in its header");
  const std::uint8_t flags = rest[17];
  const bool mmr = (flags & 1u) != 0;
  const unsigned tpl = (flags >> 1) & 3u;
  const bool ext = (flags & 0x10u) != 0;
  // The same pair count as in GenericRegion::Init. The AT bytes have to be stepped over, since
  // they could happen to look like an end sequence.
  const std::size_t at = mmr ? 0 : tpl != 0 ? 1 : ext ? 12 : 4;
  const std::uint8_t m0 = mmr ? 0x00 : 0xFF;
  const std::uint8_t m1 = mmr ? 0x00 : 0xAC;
  // Starts at byte 18 for MMR and at 26 for template 0 with four pairs. The bound leaves room for
  // the two marker bytes and the four of the row count; the first match ends the scan.
  for (std::size_t i = 18 + 2 * at; i + 6 <= rest.size(); ++i) {
    if (rest[i] != m0 || rest[i + 1] != m1) continue;
    const std::uint32_t rows = (std::uint32_t{rest[i + 2]} << 24) | (std::uint32_t{rest[i + 3]} << 16) |
                               (std::uint32_t{rest[i + 4]} << 8) | rest[i + 5];
    // The length includes the marker and the row count. For a marker at 40 it is 46, and
    // GenericRegion::Init takes the 6 off again, so that with a 26-byte data header 14 coded bytes
    // remain.
    return std::pair<std::uint64_t, std::uint32_t>{i + 6, rows};
  }
  return errors::Error("parse", "generic region of unknown length has no end sequence");
}

// Adds the same two outer levels to each parsing error, so the message leads from NewHeader
// through parse down to the step that failed.
common::Error failAt(std::string_view process, std::string_view message, const common::Error& cause) {
  return errors::Wrap(errors::Wrap(errors::Wrap(cause, process, message), "parse", ""), "NewHeader", "");
}

}  // namespace

std::span<const std::uint8_t> Header::Data() const {
  if (!Input) return {};
  const std::uint64_t size = Input->size();
  // The length is compared with what remains after the start; adding start and length could wrap
  // around and let a bad range pass. A range outside the input gives an empty span, not an error.
  if (SegmentDataStartOffset > size || SegmentDataLength > size - SegmentDataStartOffset) return {};
  return std::span<const std::uint8_t>(Input->data() + SegmentDataStartOffset, SegmentDataLength);
}

// The returned pointer stays owned by this header. The data object may keep the address of the
// header, as HalftoneRegion does, so a header must not move once this has been called.
common::Result<Segmenter*> Header::GetSegmentData(DecodingContext& ctx) {
  if (SegmentData) return SegmentData.get();
  auto made = newSegmentData(Type);
  if (!made.ok()) return made.error();
  if (!*made) {
    return errors::Errorf("GetSegmentData", "segment kind {} ({}) has no data to parse", segments::String(Type),
                          static_cast<int>(Type));
  }
  // The reader covers this segment's data alone, so its positions start at 0 and can serve as
  // offsets into Data().
  auto r = std::make_shared<reader::Reader>(Data());
  std::unique_ptr<Segmenter> data = std::move(*made);
  if (auto st = data->Init(this, r, ctx); !st.ok()) {
    common::Log.Debug("Init failed: {} for type: {}", st.error().message(), segments::String(Type));
    return st.error();
  }
  // Kept only after Init has succeeded; after a failure the next call makes and parses a new
  // object.
  SegmentData = std::move(data);
  return SegmentData.get();
}

std::string Header::String() const {
  std::string s = "\n[SEGMENT-HEADER]\n";
  s += fmt::format("\t- SegmentNumber: {}\n\t- Type: {}\n\t- RetainFlag: {}\n\t- PageAssociation: {}\n",
                   SegmentNumber, segments::String(Type), RetainFlag, PageAssociation);
  s += fmt::format("\t- PageAssociationFieldSize: {}\n\t- RTSEGMENTS:\n", PageAssociationFieldSize);
  for (auto n : RTSNumbers) s += fmt::format("\t\t- {}\n", n);
  s += fmt::format("\t- HeaderLength: {}\n\t- DataLength: {}\n\t- DataStartOffset: {}\n", HeaderLength,
                   SegmentDataLength, SegmentDataStartOffset);
  return s;
}

common::Result<std::int64_t> Header::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "Header.Write";
  // Ends a partly filled byte, as a segment header starts on a byte boundary.
  w.FinishByte();
  // The data goes to a buffer of its own, because its length is known only after coding but stands
  // in the header before it.
  writer::Buffer data = writer::BufferedMSB();
  if (SegmentData) {
    auto* encoder = dynamic_cast<SegmentEncoder*>(SegmentData.get());
    if (encoder == nullptr) {
      return errors::Errorf(kProcess, "Segment: {} doesn't implement SegmentEncoder interface", segments::String(Type));
    }
    auto n = encoder->Encode(data);
    if (!n) return errors::Wrap(n.error(), kProcess, "");
    SegmentDataLength = static_cast<std::uint64_t>(*n);
  }
  // A one-byte page field holds at most 255. The flag has to be settled before the flags byte is
  // written, since it tells the reader how wide the page field is.
  if (PageAssociation >= 256) PageAssociationFieldSize = true;
  writer::Buffer head = writer::BufferedMSB();
  if (auto s = writeBE(head, SegmentNumber, 4); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "Header.writeSegmentNumber", ""), kProcess, "");
  }
  const auto flags = static_cast<std::uint8_t>((static_cast<int>(Type) & 0x3F) | (RetainFlag ? 0x80 : 0) |
                                               (PageAssociationFieldSize ? 0x40 : 0));
  if (auto s = head.WriteByte(flags); !s) {
    return errors::Wrap(errors::Wrap(s.error(), "Header.writeFlags", "writing segment type number failed"), kProcess, "");
  }
  // The numbers are taken afresh from the segments themselves, so renumbering a segment before
  // writing carries through to those that refer to it.
  RTSNumbers.clear();
  for (const Header* h : RTSegments) {
    if (h == nullptr) return errors::Error("writeReferredToCount", "nil referred-to segment");
    RTSNumbers.push_back(h->SegmentNumber);
  }
  const std::size_t count = RTSNumbers.size();
  // Up to four references fit the short form, one byte with the count in its top three bits and
  // retain bits below: a count of 3 without retain bits is 0x60.
  if (count <= 4) {
    const std::uint8_t retain = RetainBits.empty() ? 0 : RetainBits[0];
    if (auto s = head.WriteByte(static_cast<std::uint8_t>((count << 5) | retain)); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "short format"), kProcess, "");
    }
  } else {
    // The long form sets the top three bits of a 32-bit word and leaves 29 for the count, so 5 is
    // written as 0xE0000005.
    if (count > 0x1FFFFFFF) return errors::Error("writeReferredToCount", "too many referred-to segments");
    if (auto s = writeBE(head, count | 0xE0000000u, 4); !s) {
      return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "long format"), kProcess, "");
    }
    // One retain bit for each reference and one for the segment itself, rounded up to bytes: 5
    // references take one byte, 8 take two. Bytes not given in RetainBits are written as 0.
    for (std::size_t i = 0; i < (count + 8) / 8; ++i) {
      if (auto s = head.WriteByte(i < RetainBits.size() ? RetainBits[i] : 0); !s) {
        return errors::Wrap(errors::Wrap(s.error(), "writeReferredToCount", "long format"), kProcess, "");
      }
    }
  }
  // NewHeader takes the width from the same method, so the numbers are read back with the width
  // they were written in.
  const auto ref = static_cast<int>(referenceSize());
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
  // The header reaches w only when it is complete, so an error in one of its fields leaves no
  // partial header there.
  auto hn = w.Write(head.Data());
  if (!hn) return errors::Wrap(hn.error(), kProcess, "");
  HeaderLength = static_cast<std::int64_t>(*hn);
  if (SegmentData) {
    auto dn = w.Write(data.Data());
    if (!dn) return errors::Wrap(dn.error(), kProcess, "write segment data");
  }
  return HeaderLength + static_cast<std::int64_t>(SegmentDataLength);
}

// Parses one header that starts at offset. The input is shared with the header, which keeps the
// bytes alive for Data(). The page and global lookups happen during parsing, so referred-to
// segments have to be findable in the document by then.
common::Result<std::unique_ptr<Header>> NewHeader(Documenter* d, const Bytes& input, std::uint64_t offset,
                                                  OrganizationType organizationType) {
  auto h = std::make_unique<Header>();
  h->Input = input;
  reader::Reader r(std::span<const std::uint8_t>(input->data(), input->size()));
  if (offset > input->size()) {
    return errors::Wrap(errors::Wrap(errors::Error("parse", "seek start"), "parse", ""), "NewHeader", "");
  }
  if (auto s = r.Seek(static_cast<std::int64_t>(offset), 0); !s.ok()) {
    return errors::Wrap(errors::Wrap(errors::Wrap(s.error(), "parse", "seek start"), "parse", ""), "NewHeader", "");
  }
  // The bytes not yet read. It is used where the reader stands on a byte boundary, to test counts
  // before they are believed.
  auto left = [&]() { return input->size() - static_cast<std::uint64_t>(r.StreamPosition()); };
  auto number = r.ReadBits(32);
  if (!number.ok()) return failAt("readSegmentNumber", "", number.error());
  h->SegmentNumber = static_cast<std::uint32_t>(*number);
  auto flags = r.ReadBits(8);
  if (!flags.ok()) return failAt("readHeaderFlags", "retain flag", flags.error());
  h->RetainFlag = (*flags & 0x80u) != 0;
  h->PageAssociationFieldSize = (*flags & 0x40u) != 0;
  h->Type = static_cast<segments::Type>(*flags & 0x3Fu);

  auto countBits = r.ReadBits(3);
  if (!countBits.ok()) return failAt("readNumberOfReferredToSegments", "count of rts", countBits.error());
  std::uint64_t count = *countBits;
  // A value above 4 marks the long form; the next 29 bits complete the 32-bit word and replace the
  // count.
  if (count > 4) {
    auto longCount = r.ReadBits(29);
    if (!longCount.ok()) return failAt("readNumberOfReferredToSegments", "long format", longCount.error());
    count = *longCount;
    // The retain bits are stepped over, not stored. Their size is tested first, so that a huge
    // count fails as end of data.
    const std::uint64_t retainBytes = (count + 1 + 7) / 8;
    if (retainBytes > left()) {
      return failAt("readNumberOfReferredToSegments", "long format", common::Error(common::ErrEOF));
    }
    if (auto s = r.Seek(static_cast<std::int64_t>(retainBytes), 1); !s.ok()) {
      return failAt("readNumberOfReferredToSegments", "long format", s.error());
    }
  } else {
    // These five bits are read only to finish the byte; their value is not used.
    auto retain = r.ReadBits(5);
    if (!retain.ok()) return failAt("readNumberOfReferredToSegments", "short format", retain.error());
  }
  const unsigned width = h->referenceSize();
  // Every referred-to number takes bytes: a count beyond the bytes left is corrupt.
  if (count > left() / width) {
    return failAt("readReferredToSegmentNumbers", "referred-to count beyond the data", common::Error(common::ErrEOF));
  }
  // The count has just been tested against the bytes left, so a corrupt one cannot cause a huge
  // reservation here.
  h->RTSNumbers.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto n = r.ReadBits(static_cast<std::uint8_t>(8 * width));
    if (!n.ok()) return failAt("readReferredToSegmentNumbers", fmt::format("'{}' referred segment number", i), n.error());
    h->RTSNumbers.push_back(static_cast<std::int64_t>(*n & 0x7FFFFFFFu));
  }
  auto page = r.ReadBits(h->PageAssociationFieldSize ? 32 : 8);
  if (!page.ok()) {
    return failAt("readSegmentPageAssociation", h->PageAssociationFieldSize ? "long format" : "short format",
                  page.error());
  }
  h->PageAssociation = static_cast<std::int64_t>(*page & 0x7FFFFFFFu);
  // Without a document the references stay as numbers in RTSNumbers, and RTSegments remains empty.
  if (count != 0 && d != nullptr) {
    h->RTSegments.reserve(count);
    if (h->PageAssociation != 0) {
      auto p = d->GetPage(h->PageAssociation);
      if (!p.ok()) return failAt("readSegmentPageAssociation", "associated page not found", p.error());
      for (std::int64_t n : h->RTSNumbers) {
        // The page is asked first, so its own segment wins over a global one with the same number.
        auto seg = (*p)->GetSegment(n);
        if (seg.ok()) {
          h->RTSegments.push_back(*seg);
          continue;
        }
        auto global = d->GetGlobalSegment(n);
        if (!global.ok()) {
          // The cause passed on is that of the page lookup, not of the search in the globals after
          // it.
          return failAt("readSegmentPageAssociation",
                        fmt::format("reference segment not found at page: '{}' nor in globals", h->PageAssociation),
                        seg.error());
        }
        h->RTSegments.push_back(*global);
      }
    } else {
      // Page number 0 means the segment belongs to no page, so only the globals can hold what it
      // refers to.
      for (std::int64_t n : h->RTSNumbers) {
        auto global = d->GetGlobalSegment(n);
        if (!global.ok()) {
          return failAt("readSegmentPageAssociation", fmt::format("global segment: '{}' not found", n), global.error());
        }
        h->RTSegments.push_back(*global);
      }
    }
  }
  auto length = r.ReadBits(32);
  if (!length.ok()) return failAt("readSegmentDataLength", "", length.error());
  const auto start = static_cast<std::uint64_t>(r.StreamPosition());
  // Counted from offset to the first byte after the length field. The smallest header, with a
  // one-byte page and no references, takes 4 + 1 + 1 + 1 + 4 = 11 bytes.
  h->HeaderLength = static_cast<std::int64_t>(start - offset);
  // All ones means the length is unknown. It has to be found by scanning the data, which works
  // only where the data directly follows the header and ends in a known sequence.
  if (*length == 0xFFFFFFFFu) {
    const bool immediateGeneric =
        h->Type == Type::TImmediateGenericRegion || h->Type == Type::TImmediateLosslessGenericRegion;
    if (!immediateGeneric || organizationType != OrganizationType::OSequential) {
      return failAt("readSegmentDataLength", "unknown data length on a segment that cannot have it",
                    common::Error(common::ErrEOF));
    }
    // The scan may run over everything up to the end of the input, as nothing else tells where
    // this segment stops.
    auto scanned = scanUnknownLength(std::span<const std::uint8_t>(input->data() + start, input->size() - start));
    if (!scanned.ok()) return failAt("readSegmentDataLength", "", scanned.error());
    h->SegmentDataLength = scanned->first;
    h->UnknownLength = true;
    // GenericRegion::Init uses this count as the height of the region, in place of the one in its
    // header.
    h->RowCount = scanned->second;
  } else {
    h->SegmentDataLength = *length & 0x7FFFFFFFu;
  }
  // Only in the sequential organization does the data follow its header. Otherwise the start
  // offset is not set here and has to be filled in before Data() is used, which makes its own
  // range check.
  if (organizationType == OrganizationType::OSequential) {
    h->SegmentDataStartOffset = start;
    if (h->SegmentDataLength > input->size() - start) {
      return failAt("readSegmentDataLength", "data length beyond the bytes that remain", common::Error(common::ErrEOF));
    }
  }
  return h;
}

}  // namespace doriziveze::internal::jbig2::segments
