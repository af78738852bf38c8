/*
 * Decodes and writes text regions, bitmaps composed by placing dictionary symbols at coded
 * positions. Init reads the header and gathers the symbols; GetRegionBitmap then picks Huffman
 * tables or an arithmetic decoder and runs DecodeTextRegion, which works through strips of
 * instances and blits their symbols. The adaptive statistics are shared across one region, so
 * values must be read in exactly the order they were coded. For writing, InitEncode comes first,
 * then Encode emits region info, flags and arithmetic-coded instances in the order the decoding
 * side reads them.
 */
#include "doriziveze/internal/jbig2/document/segments/text_region.h"

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/document/segments/refinement.h"
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"
#include "doriziveze/internal/jbig2/document/segments/table_segment.h"
#include "doriziveze/internal/jbig2/document/segments/writing.h"
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

namespace huffman = decoder::huffman;
using decoder::arithmetic::NewStats;

// IAID needs one entry per prefix of a symbol code, so its size is two to the code length: 3 bits
// give 8 entries. The cap at 21 bounds the allocation and keeps the shift within range.
TextRegionStats::TextRegionStats(std::uint32_t symCodeLen)
    : IADT(NewStats(512, 1)), IAFS(NewStats(512, 1)), IADS(NewStats(512, 1)), IAIT(NewStats(512, 1)),
      IARI(NewStats(512, 1)), IARDW(NewStats(512, 1)), IARDH(NewStats(512, 1)), IARDX(NewStats(512, 1)),
      IARDY(NewStats(512, 1)), IAID(NewStats(static_cast<std::int32_t>(1u << std::min<std::uint32_t>(symCodeLen, 21)), 1)) {}

// Finds the smallest number of bits that can number n symbols: 5 symbols need 3 bits, 8 still need
// 3, and 9 need 4. Zero or one symbol gives 0. The test against 64 keeps the shift defined for
// very large n.
std::uint32_t SymbolCodeLength(std::uint64_t n) {
  std::uint32_t bits = 0;
  while (bits < 64 && (std::uint64_t{1} << bits) < n) ++bits;
  return bits;
}

// Reads one value from whichever coding is in use: a non-null table selects Huffman decoding
// through r, otherwise mq decodes with the given statistics. Work is charged before anything is
// read, so a long run of instances stops once the budget refuses it.
common::Result<std::int64_t> DecodeValue(const huffman::Tabler* t, reader::Reader* r, decoder::arithmetic::Decoder* mq,
                                         DecoderStats& stats, DecodingContext& ctx) {
  if (auto st = ctx.Spend(kStepWork); !st.ok()) return st.error();
  if (t != nullptr) {
    if (r == nullptr) return errors::Error("decodeValue", "no reader for Huffman-coded data");
    return t->Decode(*r);
  }
  if (mq == nullptr) return errors::Error("decodeValue", "no decoder for arithmetic-coded data");
  auto v = mq->DecodeInt(&stats);
  if (!v.ok()) return v.error();
  // The arithmetic decoder has its own out-of-band marker; mapping it to the Huffman one lets
  // callers test for a single value.
  if (*v == decoder::arithmetic::kOOB) return huffman::kOOB;
  return std::int64_t{*v};
}

namespace {

// Turns an out-of-band result into an error for values that must be numbers, so that the marker
// never enters the position or size arithmetic.
common::Result<std::int64_t> required(common::Result<std::int64_t> v, const char* what) {
  if (!v.ok()) return v.error();
  if (*v == huffman::kOOB) return errors::Errorf("decodeSymbolInstances", "out-of-band {}", what);
  return *v;
}

// Refines symbol `ref` for one instance (T.88 6.4.11), Huffman-coded blocks with a fresh
// decoder over exactly their bytes.
common::Result<bitmap::BitmapPtr> refineInstance(const TextRegionParameters& p, TextRegionCoding& c,
                                                 const bitmap::Bitmap& ref, DecodingContext& ctx) {
  TextRegionStats& s = *c.Stats;
  // The four deltas are read in the order width, height, x, y; another order would apply the wrong
  // table or statistics to each.
  auto rdw = required(DecodeValue(p.RDW, c.R, c.MQ, s.IARDW, ctx), "RDW");
  if (!rdw.ok()) return rdw.error();
  auto rdh = required(DecodeValue(p.RDH, c.R, c.MQ, s.IARDH, ctx), "RDH");
  if (!rdh.ok()) return rdh.error();
  auto rdx = required(DecodeValue(p.RDX, c.R, c.MQ, s.IARDX, ctx), "RDX");
  if (!rdx.ok()) return rdx.error();
  auto rdy = required(DecodeValue(p.RDY, c.R, c.MQ, s.IARDY, ctx), "RDY");
  if (!rdy.ok()) return rdy.error();
  const std::int64_t w = ref.Width + *rdw;
  const std::int64_t h = ref.Height + *rdh;
  // Negative deltas can shrink the symbol to nothing, for example width 8 with a delta of -8, and
  // no bitmap can be made from that.
  if (w <= 0 || h <= 0) return errors::Errorf("decodeIb", "refined symbol size {}x{}", w, h);
  RefinementParameters rp;
  rp.Width = w;
  rp.Height = h;
  rp.TemplateID = p.SBRTEMPLATE;
  rp.Reference = &ref;
  // Half the size change is added to the coded offset. The shift rounds down, so a width delta of
  // -3 contributes -2, and with an x delta of 1 the reference offset is -1.
  rp.ReferenceDX = (*rdw >> 1) + *rdx;
  rp.ReferenceDY = (*rdh >> 1) + *rdy;
  for (int i = 0; i < 2; ++i) {
    rp.GrAtX[i] = p.SBRATX[i];
    rp.GrAtY[i] = p.SBRATY[i];
  }
  // With arithmetic coding the refinement bits continue in the same stream, so the region's own
  // decoder is passed on and keeps its state.
  if (!p.SBHUFF) return DecodeRefinementBitmap(rp, *c.MQ, *c.GR, ctx);
  // The size is Huffman-coded only, so no arithmetic decoder is passed and the statistics argument
  // goes unread when the table is set.
  auto size = required(DecodeValue(p.RSIZE, c.R, nullptr, s.IARDY, ctx), "BMSIZE");
  if (!size.ok()) return size.error();
  // The refinement block starts on a byte boundary. Its start is used as an index into c.Data, so
  // the reader's position and that span must count from the same origin.
  c.R->Align();
  const auto start = static_cast<std::uint64_t>(c.R->StreamPosition());
  // The size is compared with what remains after start, not added to it, so a huge coded size
  // cannot overflow the check.
  if (*size < 0 || start > c.Data.size() || static_cast<std::uint64_t>(*size) > c.Data.size() - start) {
    return errors::Errorf("decodeIb", "refinement data of {} bytes beyond the segment", *size);
  }
  decoder::arithmetic::Decoder block(c.Data.subspan(start, static_cast<std::size_t>(*size)));
  auto bm = DecodeRefinementBitmap(rp, block, *c.GR, ctx);
  if (!bm.ok()) return bm.error();
  // The block decoder works on its own span and does not move the reader, so the reader is set
  // past the block before the next instance is read.
  if (auto st = c.R->Seek(static_cast<std::int64_t>(start) + *size, 0); !st.ok()) return st.error();
  return bm;
}

}  // namespace

// Composes a region from coded symbol instances. The caller supplies the symbols, the statistics
// and the source that matches SBHUFF: a reader for Huffman coding, a decoder for arithmetic
// coding. Refinement also needs the GR statistics. An error at any instance discards the whole
// region.
common::Result<bitmap::BitmapPtr> DecodeTextRegion(const TextRegionParameters& p, TextRegionCoding& c,
                                                   DecodingContext& ctx) {
  if (p.SBSYMS == nullptr || c.Stats == nullptr || (p.SBREFINE && c.GR == nullptr)) {
    return errors::Error("decodeSymbolInstances", "text region without symbols or statistics");
  }
  if (p.SBHUFF ? c.R == nullptr : c.MQ == nullptr) return errors::Error("decodeSymbolInstances", "no coded data");
  auto made = ctx.NewBitmap(p.SBW, p.SBH);
  if (!made.ok()) return made.error();
  bitmap::BitmapPtr region = *made;
  if (p.SBDEFPIXEL != 0) region->SetDefaultPixel();
  const std::vector<bitmap::BitmapPtr>& syms = *p.SBSYMS;
  TextRegionStats& s = *c.Stats;
  const std::int64_t strips = std::int64_t{1} << p.LOGSBSTRIPS;

  auto first = required(DecodeValue(p.DT, c.R, c.MQ, s.IADT, ctx), "DT");
  if (!first.ok()) return first.error();
  // The opening value is negated, then each strip adds its own delta. With 4 rows per strip, an
  // opening value of 3 gives -12, and a first delta of 5 moves the strip to 8.
  std::int64_t stripT = -*first * strips;
  std::int64_t firstS = 0;
  std::uint64_t instances = 0;
  while (instances < p.SBNUMINSTANCES) {
    auto dt = required(DecodeValue(p.DT, c.R, c.MQ, s.IADT, ctx), "DT");
    if (!dt.ok()) return dt.error();
    stripT += *dt * strips;
    std::int64_t curS = 0;
    // The first instance of a strip is placed relative to the first instance of the previous
    // strip, later ones relative to the end of their predecessor. Only an out-of-band DS value
    // ends a strip normally; the instance count is tested between strips.
    for (bool firstInStrip = true;; firstInStrip = false) {
      if (firstInStrip) {
        auto dfs = required(DecodeValue(p.FS, c.R, c.MQ, s.IAFS, ctx), "DFS");
        if (!dfs.ok()) return dfs.error();
        firstS += *dfs;
        curS = firstS;
      } else {
        auto ids = DecodeValue(p.DS, c.R, c.MQ, s.IADS, ctx);
        if (!ids.ok()) return ids.error();
        if (*ids == huffman::kOOB) break;
        curS += *ids + p.SBDSOFFSET;
      }
      std::int64_t curT = 0;
      // With a single row per strip no offset is coded, so nothing may be read here. Otherwise the
      // Huffman form takes LOGSBSTRIPS plain bits: 4 rows use 2 bits, for offsets 0 to 3.
      if (strips != 1) {
        if (p.SBHUFF) {
          auto bits = c.R->ReadBits(static_cast<std::uint8_t>(p.LOGSBSTRIPS));
          if (!bits.ok()) return bits.error();
          curT = static_cast<std::int64_t>(*bits);
        } else {
          auto v = required(DecodeValue(nullptr, nullptr, c.MQ, s.IAIT, ctx), "IT");
          if (!v.ok()) return v.error();
          curT = *v;
        }
      }
      const std::int64_t t = stripT + curT;
      std::int64_t id = 0;
      if (p.SBHUFF) {
        // Regions that carry their own symbol code table decode IDs through it; without one, IDs
        // are plain numbers of SBSYMCODELEN bits.
        if (p.SymbolCodes != nullptr) {
          auto v = p.SymbolCodes->Decode(*c.R);
          if (!v.ok()) return v.error();
          id = *v;
        } else {
          auto v = c.R->ReadBits(static_cast<std::uint8_t>(p.SBSYMCODELEN));
          if (!v.ok()) return v.error();
          id = static_cast<std::int64_t>(*v);
        }
      } else {
        auto v = c.MQ->DecodeIAID(p.SBSYMCODELEN, s.IAID);
        if (!v.ok()) return v.error();
        id = *v;
      }
      // A code can hold more values than there are symbols, such as 3 bits for 5 symbols, so the
      // ID is checked before it indexes the list.
      if (id < 0 || static_cast<std::uint64_t>(id) >= syms.size()) {
        return errors::Errorf("decodeSymbolInstances", "symbol ID {} outside the {} symbols", id, syms.size());
      }
      std::int64_t ri = 0;
      if (p.SBREFINE) {
        if (p.SBHUFF) {
          auto bit = c.R->ReadBit();
          if (!bit.ok()) return bit.error();
          ri = *bit;
        } else {
          auto v = required(DecodeValue(nullptr, nullptr, c.MQ, s.IARI, ctx), "RI");
          if (!v.ok()) return v.error();
          ri = *v;
        }
      }
      bitmap::BitmapPtr ib = syms[static_cast<std::size_t>(id)];
      if (!ib) return errors::Error("decodeSymbolInstances", "symbol not decoded");
      // The refined bitmap replaces the symbol for this instance only; the shared dictionary
      // symbol stays as it was. The placement below uses the refined size.
      if (ri != 0) {
        auto refined = refineInstance(p, c, *ib, ctx);
        if (!refined.ok()) return refined.error();
        ib = *refined;
      }
      const std::int64_t wi = ib->Width;
      const std::int64_t hi = ib->Height;
      // Drawing cost grows with the symbol's area, so the pixels are charged before the blit.
      if (auto st = ctx.Spend(kStepWork + static_cast<std::uint64_t>(wi) * static_cast<std::uint64_t>(hi)); !st.ok()) {
        return st.error();
      }
      const bool right = p.REFCORNER == 2 || p.REFCORNER == 3;
      const bool bottom = p.REFCORNER == 0 || p.REFCORNER == 2;
      // The S position moves by the symbol's extent less one either before or after drawing,
      // depending on the reference corner. At S 20 with width 10, a right corner first moves to 29
      // and draws at x = 29 - 10 + 1 = 20; a left corner draws at 20 and moves to 29 afterwards.
      // Transposed regions do the same with the height.
      if (!p.TRANSPOSED && right) curS += wi - 1;
      if (p.TRANSPOSED && bottom) curS += hi - 1;
      const std::int64_t sPos = curS;
      std::int64_t x, y;
      if (!p.TRANSPOSED) {
        x = right ? sPos - wi + 1 : sPos;
        y = bottom ? t - hi + 1 : t;
      } else {
        x = right ? t - wi + 1 : t;
        y = bottom ? sPos - hi + 1 : sPos;
      }
      if (auto st = bitmap::Blit(*ib, *region, x, y, p.SBCOMBOP); !st.ok()) return st.error();
      if (!p.TRANSPOSED && !right) curS += wi - 1;
      if (p.TRANSPOSED && !bottom) curS += hi - 1;
      ++instances;
    }
  }
  return region;
}

// Reads the header fields in stream order, then collects the symbols, and leaves the reader at the
// start of the instance data, where GetRegionBitmap picks it up. The symbol codes come last
// because their number depends on how many symbols were collected.
common::Status TextRegion::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) {
  h_ = h;
  r_ = r;
  RegionInfo = segments::RegionSegment(r);
  if (auto st = RegionInfo.parseHeader(); !st.ok()) return st;
  TextRegionParameters& p = Parameters;
  auto flags = r->ReadBits(16);
  if (!flags.ok()) return errors::Wrap(flags.error(), "readRegionFlags", "");
  const std::uint64_t f = *flags;
  p.SBRTEMPLATE = static_cast<std::int8_t>((f >> 15) & 1u);
  const auto dsOffset = static_cast<std::int64_t>((f >> 10) & 0x1Fu);
  // The offset is a signed five-bit number: 15 stays 15, 16 becomes -16 and 31 becomes -1.
  p.SBDSOFFSET = dsOffset > 15 ? dsOffset - 32 : dsOffset;
  p.SBDEFPIXEL = static_cast<std::uint8_t>((f >> 9) & 1u);
  p.SBCOMBOP = static_cast<bitmap::CombinationOperator>((f >> 7) & 3u);
  p.TRANSPOSED = ((f >> 6) & 1u) != 0;
  p.REFCORNER = static_cast<int>((f >> 4) & 3u);
  p.LOGSBSTRIPS = static_cast<int>((f >> 2) & 3u);
  p.SBREFINE = ((f >> 1) & 1u) != 0;
  p.SBHUFF = (f & 1u) != 0;
  if (p.SBHUFF) {
    auto hf = r->ReadBits(16);
    if (!hf.ok()) return errors::Wrap(hf.error(), "readHuffmanFlags", "");
    // FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE
    for (int i = 0; i < 7; ++i) huffFlags_[i] = static_cast<std::uint8_t>((*hf >> (2 * i)) & 3u);
    // The size selector is a single bit, unlike the seven two-bit selectors before it.
    huffFlags_[7] = static_cast<std::uint8_t>((*hf >> 14) & 1u);
  }
  // These four bytes are present only for refinement with template 0; reading them in other cases
  // would shift every later field.
  if (p.SBREFINE && p.SBRTEMPLATE == 0) {
    for (int i = 0; i < 2; ++i) {
      auto x = r->ReadByte();
      if (!x.ok()) return errors::Wrap(x.error(), "readUseRefinement", "");
      auto y = r->ReadByte();
      if (!y.ok()) return errors::Wrap(y.error(), "readUseRefinement", "");
      p.SBRATX[i] = static_cast<std::int8_t>(*x);
      p.SBRATY[i] = static_cast<std::int8_t>(*y);
    }
  }
  auto n = r->ReadBits(32);
  if (!n.ok()) return errors::Wrap(n.error(), "readAmountOfSymbolInstances", "");
  p.SBNUMINSTANCES = *n;
  const std::uint64_t pixels = std::uint64_t{RegionInfo.BitmapWidth} * RegionInfo.BitmapHeight;
  // The coded count is capped at the region's pixel count, so a 10 by 10 region asks for at most
  // 100 instances.
  if (p.SBNUMINSTANCES > pixels) {
    common::Log.Debug("Limiting the number of decoded symbol instances to one per pixel ( {} instead of {})", pixels,
                      p.SBNUMINSTANCES);
    p.SBNUMINSTANCES = pixels;
  }
  // The symbols of the referred-to dictionaries, in order.
  for (Header* rt : h != nullptr ? h->RTSegments : std::vector<Header*>{}) {
    if (rt == nullptr) return errors::Error("initSymbols", "nil segment provided for the text region Symbols");
    if (rt->Type != Type::TSymbolDictionary) continue;
    DecodingContext::Nesting nesting(ctx);
    // A failed nesting check ends Init before the referred-to segment is opened.
    if (auto st = nesting.Check(); !st.ok()) return st;
    auto data = rt->GetSegmentData(ctx);
    if (!data.ok()) return errors::Wrap(data.error(), "initSymbols", "");
    auto* sd = dynamic_cast<SymbolDictionary*>(*data);
    if (sd == nullptr) return errors::Error("initSymbols", "referred To Segment is not a SymbolDictionary");
    auto exported = sd->GetDictionary(ctx);
    if (!exported.ok()) return errors::Wrap(exported.error(), "initSymbols", "");
    // The total is checked before each dictionary is appended, so the list cannot grow past the
    // limit.
    if (Symbols.size() + (*exported)->size() > kMaxSymbols) return common::LimitError("symbols of one text region");
    Symbols.insert(Symbols.end(), (*exported)->begin(), (*exported)->end());
  }
  // The parameters point at this object's own list, so the object must stay in place and the list
  // unchanged while they are in use.
  p.SBSYMS = &Symbols;
  if (!p.SBREFINE) p.SBRTEMPLATE = 0;
  // Selector 2 has no standard table for these fields; only DS and DT offer a third one. Rejecting
  // it here keeps the placeholder 0 in the table choices of GetRegionBitmap from being requested.
  for (int i : {0, 3, 4, 5, 6}) {
    if (huffFlags_[i] == 2) return errors::Error("checkInput", "huffman flag value is not permitted");
  }
  if (!p.SBREFINE) {
    // Without refinement these selectors are cleared, since a leftover 3 would make
    // GetRegionBitmap request a user table that may not exist.
    for (int i = 3; i < 8; ++i) huffFlags_[i] = 0;
  }
  if (p.SBHUFF) {
    if (auto st = readSymbolCodes(ctx); !st.ok()) return st;
  } else {
    p.SBSYMCODELEN = SymbolCodeLength(Symbols.size());
  }
  return {};
}

// Builds the symbol ID codes from run-length coded code lengths. First come 35 four-bit lengths
// for the run codes themselves, where 0 means the run code is unused; the resulting table then
// decodes one length, or a run of lengths, at a time until each symbol has one.
common::Status TextRegion::readSymbolCodes(DecodingContext& ctx) {
  std::vector<huffman::Code> runCodes;
  for (std::int32_t i = 0; i < 35; ++i) {
    auto len = r_->ReadBits(4);
    if (!len.ok()) return len.error();
    if (*len != 0) runCodes.push_back(huffman::NewCode(static_cast<std::int32_t>(*len), 0, i, false));
  }
  auto runTable = huffman::NewFixedSizeTable(std::move(runCodes));
  if (!runTable.ok()) return runTable.error();
  std::vector<huffman::Code> codes;
  const std::uint64_t n = Symbols.size();
  std::int64_t previous = 0;
  for (std::uint64_t i = 0; i < n;) {
    if (auto st = ctx.Spend(kStepWork); !st.ok()) return st;
    auto code = (*runTable)->Decode(*r_);
    if (!code.ok()) return code.error();
    std::int64_t length = 0;
    std::uint64_t repeat = 1;
    // Run codes 0 to 31 are a length themselves. Code 32 repeats the previous length 3 to 6 times;
    // 33 and 34 give runs of 3 to 10 and 11 to 138 zeros. For example, code 34 with extra bits
    // worth 5 skips 16 symbols.
    if (*code >= 0 && *code < 32) {
      length = *code;
    } else {
      int bits = 0;
      std::uint64_t base = 0;
      if (*code == 32) {
        bits = 2, base = 3;
        if (i == 0) return errors::Error("symbolIDCodeLengths", "a repeat of the previous length opens the list");
        length = previous;
      } else if (*code == 33) {
        bits = 3, base = 3;
      } else if (*code == 34) {
        bits = 7, base = 11;
      } else {
        return errors::Error("symbolIDCodeLengths", "run code outside 0 to 34");
      }
      auto extra = r_->ReadBits(static_cast<std::uint8_t>(bits));
      if (!extra.ok()) return extra.error();
      repeat = base + *extra;
    }
    if (repeat > n - i) return errors::Error("symbolIDCodeLengths", "code lengths run past the symbols");
    for (std::uint64_t k = 0; k < repeat; ++k, ++i) {
      // A symbol of length 0 gets no code, but i still advances so that later codes keep their
      // symbol numbers.
      if (length > 0) {
        codes.push_back(huffman::NewCode(static_cast<std::int32_t>(length), 0, static_cast<std::int32_t>(i), false));
      }
    }
    // A run of zeros also counts as the previous length, so a code 32 right after it repeats zero.
    previous = length;
  }
  // The instance data begins on the next byte boundary after the code lengths.
  r_->Align();
  auto table = huffman::NewFixedSizeTable(std::move(codes));
  if (!table.ok()) return table.error();
  // The member owns the table, and Parameters only borrows it.
  symbolCodeTable_ = std::move(*table);
  Parameters.SymbolCodes = symbolCodeTable_.get();
  return {};
}

// Decodes on the first call and returns the same bitmap afterwards; only a success is kept. The
// reader must still stand where Init left it. Sizes and table pointers go into a local copy, so
// Parameters is not altered.
common::Result<bitmap::BitmapPtr> TextRegion::GetRegionBitmap(DecodingContext& ctx) {
  if (RegionBitmap) return RegionBitmap;
  TextRegionParameters p = Parameters;
  p.SBW = RegionInfo.BitmapWidth;
  p.SBH = RegionInfo.BitmapHeight;
  const std::span<const std::uint8_t> data = h_ != nullptr ? h_->Data() : std::span<const std::uint8_t>{};
  TextRegionStats stats(p.SBSYMCODELEN);
  auto gr = decoder::arithmetic::NewStats(8192, 1);
  TextRegionCoding c;
  c.Stats = &stats;
  c.GR = &gr;
  c.Data = data;
  std::unique_ptr<decoder::arithmetic::Decoder> mq;
  if (p.SBHUFF) {
    UserTables user(h_, ctx);
    struct Choice {
      const huffman::Tabler** out;
      std::uint8_t sel;
      std::array<int, 3> standard;
    };
    const Choice choices[] = {
        {&p.FS, huffFlags_[0], {6, 7, 0}},   {&p.DS, huffFlags_[1], {8, 9, 10}},  {&p.DT, huffFlags_[2], {11, 12, 13}},
        {&p.RDW, huffFlags_[3], {14, 15, 0}}, {&p.RDH, huffFlags_[4], {14, 15, 0}}, {&p.RDX, huffFlags_[5], {14, 15, 0}},
        {&p.RDY, huffFlags_[6], {14, 15, 0}}, {&p.RSIZE, static_cast<std::uint8_t>(huffFlags_[7] != 0 ? 3 : 0), {1, 0, 0}},
    };
    // The order of the choices decides which user table goes where. If FS and DT both select 3,
    // the first referred-to table serves FS and the second DT. The one-bit size selector is mapped
    // to 3 for the same reason.
    for (const Choice& ch : choices) {
      auto t = ch.sel == 3 ? user.Next() : huffman::GetStandardTable(ch.standard[ch.sel]);
      if (!t.ok()) return t.error();
      *ch.out = *t;
    }
    c.R = r_.get();
  } else {
    // Arithmetic data starts at the reader's position, after the header fields. A position past
    // the data yields an empty span.
    const auto at = static_cast<std::size_t>(r_->StreamPosition());
    mq = std::make_unique<decoder::arithmetic::Decoder>(at <= data.size() ? data.subspan(at)
                                                                           : std::span<const std::uint8_t>{});
    c.MQ = mq.get();
  }
  auto bm = DecodeTextRegion(p, c, ctx);
  if (!bm.ok()) return bm.error();
  RegionBitmap = *bm;
  return RegionBitmap;
}

// Stores what Encode needs and resets the region info and parameters. The two symbol maps are kept
// as plain pointers and must outlive Encode. The value of symbits must be wide enough for the
// global and local symbols together.
void TextRegion::InitEncode(const SymbolMap* globalSymbolsMap, const SymbolMap* localSymbolsMap,
                            std::vector<std::int64_t> comps, std::shared_ptr<const bitmap::Points> inLL,
                            bitmap::BitmapsPtr symbols, std::shared_ptr<const basic::IntSlice> classIDs,
                            std::int64_t width, std::int64_t height, int symbits) {
  RegionInfo = segments::RegionSegment{};
  RegionInfo.BitmapWidth = static_cast<std::uint32_t>(width);
  RegionInfo.BitmapHeight = static_cast<std::uint32_t>(height);
  // OR, bottom-left corner, one strip, no refinement, arithmetic coding.
  Parameters = TextRegionParameters{};
  Parameters.REFCORNER = 0;
  globalSymbolsMap_ = globalSymbolsMap;
  localSymbolsMap_ = localSymbolsMap;
  componentNumbers_ = std::move(comps);
  inLL_ = std::move(inLL);
  symbols_ = std::move(symbols);
  assignments_ = std::move(classIDs);
  symBits_ = symbits;
}

// The parts go out in the order Init reads them, and the result is the number of bytes they
// report.
common::Result<std::int64_t> TextRegion::Encode(writer::BinaryWriter& w) {
  constexpr const char* kProcess = "TextRegion.Encode";
  auto n = RegionInfo.Encode(w);
  if (!n) return errors::Wrap(n.error(), kProcess, "");
  auto f = encodeFlags(w);
  if (!f) return errors::Wrap(f.error(), kProcess, "");
  auto m = encodeSymbols(w);
  if (!m) return errors::Wrap(m.error(), kProcess, "");
  return *n + *f + *m;
}

common::Result<std::int64_t> TextRegion::encodeFlags(writer::BinaryWriter& w) {
  const TextRegionParameters& p = Parameters;
  // Huffman tables, refinement AT pixels and several strips would need data the writer does
  // not code.
  if (p.SBHUFF || p.SBREFINE || p.LOGSBSTRIPS != 0) {
    return errors::Error("encodeFlags", "only arithmetic coding in one strip without refinement is written");
  }
  // The shifts match those in Init. Masking stores a negative offset in five bits, so -1 becomes
  // 31 and is read back as -1. The low four bits stay 0: arithmetic coding, no refinement, one row
  // per strip.
  const auto flags = static_cast<std::uint64_t>(
      ((p.SBRTEMPLATE & 1) << 15) | ((p.SBDSOFFSET & 0x1F) << 10) | ((p.SBDEFPIXEL & 1) << 9) | ((p.SBCOMBOP & 3) << 7) |
      ((p.TRANSPOSED ? 1 : 0) << 6) | ((p.REFCORNER & 3) << 4));
  if (auto s = writeBE(w, flags, 2); !s) return errors::Wrap(s.error(), "encodeFlags", "use huffman");
  return 2;
}

common::Result<std::int64_t> TextRegion::encodeSymbols(writer::BinaryWriter& w) {
  namespace arith = encoder::arithmetic;
  constexpr const char* kProcess = "encodeSymbols";
  if (!inLL_ || !symbols_ || !assignments_) return errors::Error(kProcess, "text region not prepared");
  // The count is written as it stands, so NumberOfSymbols must already equal the number of
  // instances coded below.
  if (auto s = writeBE(w, NumberOfSymbols, 4); !s) return errors::Wrap(s.error(), kProcess, "NumberOfSymbolInstances");
  basic::IntSlice comps(componentNumbers_);
  auto points = bitmap::NewClassedPoints(inLL_, &comps);
  if (!points) return errors::Wrap(points.error(), kProcess, "");
  arith::Encoder e;
  // The decoder expects an opening value before the first strip; 0 makes its strip position start
  // at 0.
  if (auto s = e.EncodeInteger(arith::IADT, 0); !s) return errors::Wrap(s.error(), kProcess, "initial DT");
  auto strips = points->GroupByY();
  if (!strips) return errors::Wrap(strips.error(), kProcess, "");
  const std::int64_t globalCount = globalSymbolsMap_ ? static_cast<std::int64_t>(globalSymbolsMap_->size()) : 0;
  std::int64_t prevStripY = 0;
  std::int64_t prevFirstX = 0;
  for (auto& strip : *strips) {
    // An empty strip has no first instance to take a position from, so it is left out and the next
    // delta spans it.
    if (strip.Len() == 0) continue;
    auto y = strip.GetIntYByClass(0);
    if (!y) return errors::Wrap(y.error(), kProcess, "");
    if (auto s = e.EncodeInteger(arith::IADT, *y - prevStripY); !s) return errors::Wrap(s.error(), kProcess, "");
    prevStripY = *y;
    std::int64_t prevX = 0;
    std::int64_t prevW = 0;
    for (std::int64_t i = 0; i < strip.Len(); ++i) {
      auto x = strip.GetIntXByClass(i);
      if (!x) return errors::Wrap(x.error(), kProcess, "");
      const std::int64_t comp = strip.IntSlice.Values()[static_cast<std::size_t>(i)];
      auto cls = assignments_->Get(comp);
      if (!cls) return errors::Wrap(cls.error(), kProcess, "");
      std::int64_t id = 0;
      // A class found in both maps takes its global number. Local numbers follow the global ones:
      // with 40 global symbols, local symbol 2 gets ID 42. The decoder agrees only if the global
      // dictionary is referred to first.
      if (globalSymbolsMap_ && globalSymbolsMap_->count(*cls)) {
        id = globalSymbolsMap_->at(*cls);
      } else if (localSymbolsMap_ && localSymbolsMap_->count(*cls)) {
        id = globalCount + localSymbolsMap_->at(*cls);
      } else {
        return errors::Errorf(kProcess, "Symobl: '{}' is not found in global and local symbol map", *cls);
      }
      auto sym = symbols_->GetBitmap(*cls);
      if (!sym) return errors::Wrap(sym.error(), kProcess, "");
      if (i == 0) {
        // The first x is coded against the first x of the previous strip, which is why prevFirstX
        // changes only here.
        if (auto s = e.EncodeInteger(arith::IAFS, *x - prevFirstX); !s) return errors::Wrap(s.error(), kProcess, "");
        prevFirstX = *x;
      } else {
        // Later symbols are coded from the last column of their predecessor, where the decoder's S
        // position stands. After a symbol at x 20 of width 10, one at x 32 is coded as 32 - 29 =
        // 3.
        if (auto s = e.EncodeInteger(arith::IADS, *x - (prevX + prevW - 1)); !s) {
          return errors::Wrap(s.error(), kProcess, "");
        }
      }
      if (auto s = e.EncodeIAID(symBits_, id); !s) return errors::Wrap(s.error(), kProcess, "");
      prevX = *x;
      prevW = (*sym)->Width;
    }
    // The out-of-band value tells the decoder that the strip is over; without it the next strip's
    // delta would be read as another DS value.
    if (auto s = e.EncodeOOB(arith::IADS); !s) return errors::Wrap(s.error(), kProcess, "");
  }
  // The coder is finished before its bytes are written; the 4 added below is the instance count
  // field.
  e.Final();
  auto written = e.WriteTo(w);
  if (!written) return errors::Wrap(written.error(), kProcess, "");
  return 4 + *written;
}

}  // namespace doriziveze::internal::jbig2::segments
