/*
 * Decodes a symbol dictionary segment into shared bitmaps, and writes one in arithmetic coding.
 * Init reads the flags and counts and leaves the reader at the coded data; the first GetDictionary
 * call runs decode, which gathers the symbols of referred-to dictionaries, decodes the new ones by
 * height class and picks the exported ones. Symbols may be built from earlier ones, and an earlier
 * dictionary may hand on its statistics, so order matters throughout. For writing, InitEncode has
 * to come before Encode, which fills the caller's map from symbol index to coded position.
 */
#include "doriziveze/internal/jbig2/document/segments/symbol_dictionary.h"

#include <algorithm>
#include <climits>
#include <numeric>

#include "doriziveze/common/logger.h"
#include "doriziveze/internal/jbig2/document/segments/generic_decoding.h"
#include "doriziveze/internal/jbig2/document/segments/generic_region.h"
#include "doriziveze/internal/jbig2/document/segments/refinement.h"
#include "doriziveze/internal/jbig2/document/segments/table_segment.h"
#include "doriziveze/internal/jbig2/document/segments/text_region.h"
#include "doriziveze/internal/jbig2/document/segments/writing.h"
#include "doriziveze/internal/jbig2/encoder/arithmetic/encoder.h"
#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

namespace huffman = decoder::huffman;
using decoder::arithmetic::Decoder;
using decoder::arithmetic::NewStats;

// The reader is shared, not copied, and has to stay where Init leaves it until decode runs,
// because decode takes that position as the start of the coded data.
common::Status SymbolDictionary::Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  h_ = h;
  r_ = r;
  auto flags = r->ReadBits(16);
  if (!flags.ok()) return flags.error();
  const std::uint64_t f = *flags;
  SdrTemplate = ((f >> 12) & 1u) != 0;
  SdTemplate = static_cast<std::uint8_t>((f >> 10) & 3u);
  IsCodingContextRetained = ((f >> 9) & 1u) != 0;
  IsCodingContextUsed = ((f >> 8) & 1u) != 0;
  SdHuffAggInstanceSelection = ((f >> 7) & 1u) != 0;
  SdHuffBMSizeSelection = ((f >> 6) & 1u) != 0;
  SdHuffDecodeWidthSelection = static_cast<std::uint8_t>((f >> 4) & 3u);
  SdHuffDecodeHeightSelection = static_cast<std::uint8_t>((f >> 2) & 3u);
  UseRefinementAggregation = ((f >> 1) & 1u) != 0;
  IsHuffmanEncoded = (f & 1u) != 0;
  // Generic template 0 has four adaptive pixels, the others one. Huffman dictionaries carry none,
  // since their bitmaps come raw, in MMR coding or by refinement.
  if (!IsHuffmanEncoded) {
    const int n = SdTemplate == 0 ? 4 : 1;
    for (int i = 0; i < n; ++i) {
      auto x = r->ReadByte();
      if (!x.ok()) return x.error();
      auto y = r->ReadByte();
      if (!y.ok()) return y.error();
      SdATX.push_back(static_cast<std::int8_t>(*x));
      SdATY.push_back(static_cast<std::int8_t>(*y));
    }
  }
  // Of the refinement templates just template 0 has adaptive pixels. Reading or skipping these
  // four bytes wrongly would shift the counts that follow.
  if (UseRefinementAggregation && !SdrTemplate) {
    for (int i = 0; i < 2; ++i) {
      auto x = r->ReadByte();
      if (!x.ok()) return x.error();
      auto y = r->ReadByte();
      if (!y.ok()) return y.error();
      SdrATX[i] = static_cast<std::int8_t>(*x);
      SdrATY[i] = static_cast<std::int8_t>(*y);
    }
  }
  auto ex = r->ReadBits(32);
  if (!ex.ok()) return ex.error();
  auto nw = r->ReadBits(32);
  if (!nw.ok()) return nw.error();
  NumberOfExportedSymbols = static_cast<std::uint32_t>(*ex);
  NumberOfNewSymbols = static_cast<std::uint32_t>(*nw);
  // The counts come from the input and later size reservations and loops, so they are capped
  // before decode uses them.
  if (NumberOfNewSymbols > kMaxSymbols || NumberOfExportedSymbols > 2 * kMaxSymbols) {
    return common::LimitError("symbols of one symbol dictionary");
  }
  // Huffman coding without refinement never touches the bitmap statistics, so there is nothing
  // worth handing on.
  if (IsHuffmanEncoded && !UseRefinementAggregation && IsCodingContextRetained) {
    common::Log.Debug("IsCodingContextRetained = true (should be false)");
    IsCodingContextRetained = false;
  }
  if (!IsHuffmanEncoded) {
    SdHuffDecodeWidthSelection = 0;
    SdHuffDecodeHeightSelection = 0;
  }
  return {};
}

// Null until decode has made the statistics, and null when the flags say that none are kept. The
// pointer leads into this dictionary, which has to outlive its use.
const decoder::arithmetic::DecoderStats* SymbolDictionary::RetainedGeneric() const {
  return IsCodingContextRetained && gb_ ? &*gb_ : nullptr;
}
const decoder::arithmetic::DecoderStats* SymbolDictionary::RetainedRefinement() const {
  return IsCodingContextRetained && gr_ ? &*gr_ : nullptr;
}

// Both outcomes are kept, because decode moves the reader and cannot start again from the same
// place: after a failure each later call gives the same error. The list belongs to this object and
// goes with it when the header's data is dropped.
common::Result<const std::vector<bitmap::BitmapPtr>*> SymbolDictionary::GetDictionary(DecodingContext& ctx) {
  if (failed_) return *failed_;
  if (!decoded_) {
    if (auto st = decode(ctx); !st.ok()) {
      failed_ = st.error();
      return st.error();
    }
    decoded_ = true;
  }
  return &exported_;
}

// Symbols are numbered with the imports first and the new ones after them, and the same numbers
// serve references and export flags. With 4 imports, the first new symbol is number 4.
common::Status SymbolDictionary::decode(DecodingContext& ctx) {
  // Imports: the exported symbols of every referred-to dictionary, in order.
  std::vector<bitmap::BitmapPtr> imports;
  SymbolDictionary* last = nullptr;
  const std::vector<Header*> none;
  for (Header* rt : h_ != nullptr ? h_->RTSegments : none) {
    // The list may also name custom Huffman tables; those are left to UserTables below.
    if (rt->Type != Type::TSymbolDictionary) continue;
    // Each dictionary may import from others in turn, so the guard is held while this one is
    // fetched and decoded, and is released before the next.
    DecodingContext::Nesting nesting(ctx);
    if (auto st = nesting.Check(); !st.ok()) return st;
    auto data = rt->GetSegmentData(ctx);
    if (!data.ok()) return data.error();
    auto* sd = dynamic_cast<SymbolDictionary*>(*data);
    if (sd == nullptr) return errors::Error("retrieveImportSymbols", "provided Segment Data is not a SymbolDictionary Segment");
    auto list = sd->GetDictionary(ctx);
    if (!list.ok()) {
      return errors::Errorf("retrieveImportSymbols", "related segment with index: {} getDictionary failed. {}",
                            rt->SegmentNumber, list.error().message());
    }
    // Each list may be within its own limit while their sum is not, so the sum is checked before
    // the copy.
    if (imports.size() + (*list)->size() > kMaxSymbols) return common::LimitError("imported symbols of one dictionary");
    imports.insert(imports.end(), (*list)->begin(), (*list)->end());
    // Ends as the last dictionary in the list, the one whose statistics may be taken over.
    last = sd;
  }
  const std::uint64_t numIn = imports.size();
  const std::uint64_t numNew = NumberOfNewSymbols;

  // Sized for the longest contexts: 16 pixels for generic template 0 and 13 for refinement
  // template 0.
  gb_.emplace(NewStats(65536, 1));
  gr_.emplace(NewStats(8192, 1));
  // When the last dictionary kept no statistics, its accessors give null and the new ones stay in
  // place.
  if (IsCodingContextUsed && last != nullptr) {
    // A copy: the earlier dictionary's retained values stay as they ended.
    if (const auto* g = last->RetainedGeneric()) gb_ = *g;
    if (const auto* g = last->RetainedRefinement()) gr_ = *g;
  }

  // Huffman tables.
  const huffman::Tabler* dhTable = nullptr;
  const huffman::Tabler* dwTable = nullptr;
  const huffman::Tabler* bmSizeTable = nullptr;
  const huffman::Tabler* aggInstTable = nullptr;
  if (IsHuffmanEncoded) {
    if (SdHuffDecodeHeightSelection == 2 || SdHuffDecodeWidthSelection == 2) {
      return errors::Error("checkInput", "Symbol Dictionary Decode Height or Width Selection value not permitted");
    }
    // Next hands out the custom tables one after another, so the picks below have to keep their
    // order: height, width, bitmap size, aggregate count.
    UserTables user(h_, ctx);
    auto pick = [&](bool isUser, int standard) -> common::Result<const huffman::Tabler*> {
      return isUser ? user.Next() : huffman::GetStandardTable(standard);
    };
    // Selection 0 takes standard table 4, 1 takes table 5 and 3 the next custom table; 2 was
    // refused above. Widths work alike with tables 2 and 3.
    auto dh = pick(SdHuffDecodeHeightSelection == 3, SdHuffDecodeHeightSelection == 1 ? 5 : 4);
    if (!dh.ok()) return dh.error();
    auto dw = pick(SdHuffDecodeWidthSelection == 3, SdHuffDecodeWidthSelection == 1 ? 3 : 2);
    if (!dw.ok()) return dw.error();
    auto bm = pick(SdHuffBMSizeSelection, 1);
    if (!bm.ok()) return bm.error();
    auto agg = pick(SdHuffAggInstanceSelection, 1);
    if (!agg.ok()) return agg.error();
    dhTable = *dh, dwTable = *dw, bmSizeTable = *bm, aggInstTable = *agg;
  }

  const std::span<const std::uint8_t> data = h_ != nullptr ? h_->Data() : std::span<const std::uint8_t>{};
  const auto at = static_cast<std::size_t>(r_->StreamPosition());
  std::unique_ptr<Decoder> mq;
  // Just one of the arithmetic decoder and the reader is set, and the other stays null. Most
  // values below go through DecodeValue, which gets both and so serves either coding.
  if (!IsHuffmanEncoded) mq = std::make_unique<Decoder>(at <= data.size() ? data.subspan(at) : std::span<const std::uint8_t>{});
  reader::Reader* r = IsHuffmanEncoded ? r_.get() : nullptr;

  // Made once, outside the loops, because statistics adapt over the whole dictionary; making them
  // anew for each class would lose step with the stream.
  auto iadh = NewStats(512, 1), iadw = NewStats(512, 1), iaex = NewStats(512, 1), iaai = NewStats(512, 1);
  // The code length counts symbols not decoded yet, so it stays the same from the first new symbol
  // to the last.
  const std::uint32_t symCodeLen = SymbolCodeLength(numIn + numNew);
  std::optional<TextRegionStats> textStats;
  if (UseRefinementAggregation) textStats.emplace(symCodeLen);

  // This list holds what a symbol ID may refer to and grows with each finished symbol; newSymbols
  // holds the new ones alone, for the export step.
  std::vector<bitmap::BitmapPtr> sbSymbols = imports;
  sbSymbols.reserve(numIn + numNew);
  std::vector<bitmap::BitmapPtr> newSymbols;
  newSymbols.reserve(numNew);
  std::vector<std::int64_t> widths;

  // A class height, a symbol and a collective bitmap must each fit the pixel cap (a symbol is
  // at least one pixel wide); a class that holds no symbol makes no progress, so classes are
  // bounded as export runs are.
  const auto maxPixels = static_cast<std::int64_t>(std::min<std::uint64_t>(ctx.Limits().maxImagePixels, INT32_MAX));
  std::int64_t hcHeight = 0;
  std::uint64_t classes = 0;
  while (newSymbols.size() < numNew) {
    // For 3 symbols, 7 classes are allowed and the eighth is an error, which ends a stream of
    // endless empty classes.
    if (++classes > 2 * numNew + 1) {
      return errors::Errorf("decodeHeightClass", "more than {} height classes for {} symbols", 2 * numNew + 1, numNew);
    }
    auto dh = DecodeValue(dhTable, r, mq.get(), iadh, ctx);
    if (!dh.ok()) return dh.error();
    if (*dh == huffman::kOOB) return errors::Error("decodeHeightClassDeltaHeight", "out-of-band height class delta");
    // Heights are coded as differences: deltas of 10 and 3 give classes of height 10 and 13.
    hcHeight += *dh;
    if (hcHeight < 0 || hcHeight > maxPixels) return errors::Errorf("decodeHeightClass", "height class height {}", hcHeight);
    std::int64_t symWidth = 0;
    std::int64_t totWidth = 0;
    const std::size_t firstInClass = newSymbols.size();
    widths.clear();
    for (;;) {
      auto dw = DecodeValue(dwTable, r, mq.get(), iadw, ctx);
      if (!dw.ok()) return dw.error();
      // The width is read before the count is tested, so the out-of-band value that closes the
      // last class is consumed too. Left in the stream, it would be taken for the first export
      // run.
      if (*dw == huffman::kOOB || newSymbols.size() >= numNew) break;
      symWidth += *dw;
      // Dividing avoids an overflowing product. With a cap of 1000 pixels and height 30, width 33
      // passes because 1000 / 33 is 30, and width 34 fails because it gives 29.
      if (symWidth < 0 || (symWidth > 0 && hcHeight > maxPixels / symWidth)) {
        return errors::Errorf("decodeHeightClass", "symbol of {} x {} pixels", symWidth, hcHeight);
      }
      totWidth += symWidth;
      // Here the whole class is one bitmap, so the sum of the widths has to fit the cap as well.
      if (IsHuffmanEncoded && !UseRefinementAggregation && hcHeight > 0 && totWidth > maxPixels / hcHeight) {
        return errors::Errorf("decodeHeightClass", "height class of {} x {} pixels", totWidth, hcHeight);
      }
      // The pixels follow only after the class's last width, so an empty place is kept in
      // newSymbols and filled once the class has ended.
      if (IsHuffmanEncoded && !UseRefinementAggregation) {
        widths.push_back(symWidth);
        newSymbols.emplace_back();
        continue;
      }
      bitmap::BitmapPtr symbol;
      if (!UseRefinementAggregation) {
        // The generic decoder gets the limits but not the context, so the context is asked about
        // the size first.
        if (auto st = ctx.ForBitmap(symWidth, hcHeight); !st.ok()) return st;
        GenericDecodingParameters gp;
        gp.Width = symWidth;
        gp.Height = hcHeight;
        gp.GBTemplate = SdTemplate;
        gp.GBAtX = SdATX;
        gp.GBAtY = SdATY;
        // The decoder and the generic statistics run on from symbol to symbol; the symbols form
        // one stream without restarts.
        auto bm = DecodeGenericBitmap(gp, *mq, *gb_, ctx.Limits());
        if (!bm.ok()) return bm.error();
        symbol = *bm;
      } else {
        auto n = DecodeValue(aggInstTable, r, mq.get(), iaai, ctx);
        if (!n.ok()) return n.error();
        if (*n == huffman::kOOB || *n < 1) return errors::Errorf("decodeAggregate", "REFAGGNINST {}", *n);
        // A single instance is coded in short form, as a symbol ID and an offset to refine from.
        // Two or more are coded as a small text region.
        if (*n == 1) {
          std::int64_t id = 0, rdx = 0, rdy = 0;
          TextRegionStats& ts = *textStats;
          if (IsHuffmanEncoded) {
            // Under Huffman coding the ID is a plain number of symCodeLen bits, not a table code.
            auto v = r->ReadBits(static_cast<std::uint8_t>(symCodeLen));
            if (!v.ok()) return v.error();
            id = static_cast<std::int64_t>(*v);
            auto b15 = huffman::GetStandardTable(15);
            if (!b15.ok()) return b15.error();
            auto x = DecodeValue(*b15, r, nullptr, ts.IARDX, ctx);
            if (!x.ok()) return x.error();
            auto y = DecodeValue(*b15, r, nullptr, ts.IARDY, ctx);
            if (!y.ok()) return y.error();
            rdx = *x, rdy = *y;
          } else {
            auto v = mq->DecodeIAID(symCodeLen, ts.IAID);
            if (!v.ok()) return v.error();
            id = *v;
            auto x = DecodeValue(nullptr, nullptr, mq.get(), ts.IARDX, ctx);
            if (!x.ok()) return x.error();
            auto y = DecodeValue(nullptr, nullptr, mq.get(), ts.IARDY, ctx);
            if (!y.ok()) return y.error();
            rdx = *x, rdy = *y;
          }
          if (rdx == huffman::kOOB || rdy == huffman::kOOB) return errors::Error("decodeRefinedSymbol", "out-of-band offset");
          // An ID can fit its code length and still name a symbol not decoded yet. With 4 imports,
          // the second new symbol may refer to IDs 0 to 4.
          if (id < 0 || static_cast<std::uint64_t>(id) >= sbSymbols.size() || !sbSymbols[static_cast<std::size_t>(id)]) {
            return errors::Errorf("decodeRefinedSymbol", "symbol ID {} outside the {} symbols", id, sbSymbols.size());
          }
          RefinementParameters rp;
          rp.Width = symWidth;
          rp.Height = hcHeight;
          rp.TemplateID = SdrTemplate ? 1 : 0;
          rp.Reference = sbSymbols[static_cast<std::size_t>(id)].get();
          rp.ReferenceDX = rdx;
          rp.ReferenceDY = rdy;
          for (int i = 0; i < 2; ++i) {
            rp.GrAtX[i] = SdrATX[i];
            rp.GrAtY[i] = SdrATY[i];
          }
          if (IsHuffmanEncoded) {
            // The refined bitmap is coded in exactly BMSIZE bytes after the alignment.
            auto b1 = huffman::GetStandardTable(1);
            if (!b1.ok()) return b1.error();
            auto size = DecodeValue(*b1, r, nullptr, iaai, ctx);
            if (!size.ok()) return size.error();
            r->Align();
            const auto start = static_cast<std::uint64_t>(r->StreamPosition());
            // Comparing with the bytes left, and not adding size to start, keeps a huge size from
            // wrapping past the check.
            if (*size < 0 || start > data.size() || static_cast<std::uint64_t>(*size) > data.size() - start) {
              return errors::Errorf("decodeRefinedSymbol", "refinement data of {} bytes beyond the segment", *size);
            }
            // Each refined symbol gets a new decoder over its own bytes, while the refinement
            // statistics carry on from symbol to symbol.
            Decoder block(data.subspan(start, static_cast<std::size_t>(*size)));
            auto bm = DecodeRefinementBitmap(rp, block, *gr_, ctx);
            if (!bm.ok()) return bm.error();
            symbol = *bm;
            // The block decoder works on its own span and does not move the reader, which
            // therefore has to be set behind the block by hand.
            if (auto st = r->Seek(static_cast<std::int64_t>(start) + *size, 0); !st.ok()) return st.error();
          } else {
            auto bm = DecodeRefinementBitmap(rp, *mq, *gr_, ctx);
            if (!bm.ok()) return bm.error();
            symbol = *bm;
          }
        } else {
          // The symbol is drawn as a text region of its own size, whose instances come from the
          // symbols known so far and may each be refined.
          TextRegionParameters tp;
          tp.SBHUFF = IsHuffmanEncoded;
          tp.SBREFINE = true;
          tp.SBW = symWidth;
          tp.SBH = hcHeight;
          tp.SBNUMINSTANCES = static_cast<std::uint64_t>(*n);
          tp.SBCOMBOP = bitmap::CmbOpOr;
          // Corner 1 is the top left one, so instances are placed by their upper left pixel.
          tp.REFCORNER = 1;
          tp.SBRTEMPLATE = SdrTemplate ? 1 : 0;
          for (int i = 0; i < 2; ++i) {
            tp.SBRATX[i] = SdrATX[i];
            tp.SBRATY[i] = SdrATY[i];
          }
          tp.SBSYMS = &sbSymbols;
          tp.SBSYMCODELEN = symCodeLen;
          if (IsHuffmanEncoded) {
            // Aggregates use fixed standard tables; the custom ones picked above serve the
            // dictionary's own values.
            const std::pair<const huffman::Tabler**, int> tables[] = {
                {&tp.FS, 6}, {&tp.DS, 8}, {&tp.DT, 11}, {&tp.RDW, 15}, {&tp.RDH, 15},
                {&tp.RDX, 15}, {&tp.RDY, 15}, {&tp.RSIZE, 1}};
            for (const auto& [out, number] : tables) {
              auto t = huffman::GetStandardTable(number);
              if (!t.ok()) return t.error();
              *out = *t;
            }
          }
          TextRegionCoding c;
          c.MQ = mq.get();
          c.R = r;
          c.Data = data;
          // These are the same statistics the single-instance form uses for IDs and offsets, so
          // both forms go on adapting one set.
          c.Stats = &*textStats;
          c.GR = &*gr_;
          auto bm = DecodeTextRegion(tp, c, ctx);
          if (!bm.ok()) return bm.error();
          symbol = *bm;
        }
      }
      // Entered in both lists before the next width is read, since the next symbol may already
      // refer to this one.
      newSymbols.push_back(symbol);
      sbSymbols.push_back(symbol);
    }
    // Without refinement, a Huffman class gives its widths first and then one bitmap with the
    // symbols side by side, so the pixels can be shared out only now.
    if (IsHuffmanEncoded && !UseRefinementAggregation) {
      // The class's collective bitmap, cut into its symbols.
      auto size = DecodeValue(bmSizeTable, r, nullptr, iaai, ctx);
      if (!size.ok()) return size.error();
      if (*size == huffman::kOOB || *size < 0) return errors::Error("decodeHeightClassCollectiveBitmap", "invalid BMSIZE");
      r->Align();
      const auto start = static_cast<std::uint64_t>(r->StreamPosition());
      bitmap::BitmapPtr collective;
      std::uint64_t used = 0;
      // Size 0 does not mean an empty bitmap: it marks raw rows, whose byte count follows from the
      // width and height. Another size is the length of MMR data.
      if (*size == 0) {
        auto made = ctx.NewBitmap(totWidth, hcHeight);
        if (!made.ok()) return made.error();
        collective = *made;
        used = collective->Data.size();
        if (start > data.size() || used > data.size() - start) {
          return errors::Error("decodeHeightClassCollectiveBitmap", "uncompressed bitmap beyond the segment");
        }
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), used, collective->Data.begin());
        // The raw rows may carry anything behind their last pixel, so those bits are cleared.
        collective->SetPadBits(0);
      } else {
        used = static_cast<std::uint64_t>(*size);
        if (start > data.size() || used > data.size() - start) {
          return errors::Error("decodeHeightClassCollectiveBitmap", "MMR bitmap beyond the segment");
        }
        auto bm = DecodeMMRBitmap(data.subspan(start, used), totWidth, hcHeight, ctx);
        if (!bm.ok()) return bm.error();
        collective = bm->first;
      }
      // Goes on by the stated size, whatever the MMR decoder really used of it, so the next class
      // starts at the right byte.
      if (auto st = r->Seek(static_cast<std::int64_t>(start + used), 0); !st.ok()) return st.error();
      std::int64_t x = 0;
      // Widths of 5, 7 and 4 are cut at x = 0, 5 and 12.
      for (std::size_t i = 0; i < widths.size(); ++i) {
        bitmap::BitmapPtr symbol;
        // A symbol without width has no box to cut, but it still needs a bitmap to keep the
        // numbering of those after it.
        if (widths[i] == 0) {
          auto made = ctx.NewBitmap(0, hcHeight);
          if (!made.ok()) return made.error();
          symbol = *made;
        } else {
          auto cut = bitmap::Extract(bitmap::Box{x, 0, x + widths[i], hcHeight}, *collective);
          if (!cut.ok()) return cut.error();
          symbol = *cut;
        }
        x += widths[i];
        // Fills the place kept while the widths were read; firstInClass leads past the symbols of
        // earlier classes.
        newSymbols[firstInClass + i] = symbol;
        sbSymbols.push_back(symbol);
      }
    }
  }

  // Export runs over the imports then the new symbols, starting with "not exported".
  const std::uint64_t total = numIn + numNew;
  std::vector<bool> flags;
  flags.reserve(total);
  bool value = false;
  const huffman::Tabler* exTable = nullptr;
  if (IsHuffmanEncoded) {
    auto b1 = huffman::GetStandardTable(1);
    if (!b1.ok()) return b1.error();
    exTable = *b1;
  }
  // Runs of 0 add no flag; more runs than two per flag and one more is damage.
  std::uint64_t runs = 0;
  while (flags.size() < total) {
    if (++runs > 2 * total + 1) {
      return errors::Errorf("getToExportFlags", "more than {} export runs for {} symbols", 2 * total + 1, total);
    }
    auto run = DecodeValue(exTable, r, mq.get(), iaex, ctx);
    if (!run.ok()) return run.error();
    // A run may not pass the flags left, so the list ends at exactly one flag per symbol and the
    // loop below can index it freely.
    if (*run == huffman::kOOB || *run < 0 || static_cast<std::uint64_t>(*run) > total - flags.size()) {
      return errors::Errorf("getToExportFlags", "export run {} outside the {} flags left", *run, total - flags.size());
    }
    // For 5 symbols, runs of 2 and 3 leave out numbers 0 and 1 and export 2 to 4. To export from
    // the first symbol on, the stream starts with a run of 0.
    flags.insert(flags.end(), static_cast<std::size_t>(*run), value);
    value = !value;
  }
  exported_.clear();
  for (std::uint64_t i = 0; i < total; ++i) {
    if (!flags[i]) continue;
    // Exported bitmaps are shared and not copied, so an import passed on is the same object in
    // both dictionaries.
    exported_.push_back(i < numIn ? imports[i] : newSymbols[i - numIn]);
  }
  return {};
}

// Prepares for Encode, which may then index the symbols without checks, as each list entry is
// tested here. The map is kept as a plain pointer and filled only by Encode, so it has to outlive
// that call.
common::Status SymbolDictionary::InitEncode(bitmap::BitmapsPtr symbols, std::vector<std::int64_t> symbolList,
                                            SymbolMap* symbolMap, bool unborderSymbols) {
  constexpr const char* kProcess = "SymbolDictionary.InitEncode";
  SdATX = kNominalATX;
  SdATY = kNominalATY;
  if (!symbols) return errors::Error(kProcess, "symbols not defined");
  if (symbolMap == nullptr) return errors::Error(kProcess, "symbol map not defined");
  for (auto k : symbolList) {
    if (k < 0 || k >= symbols->Size()) return errors::Errorf(kProcess, "symbol index: '{}' out of range", k);
  }
  if (symbolList.size() > 0xFFFFFFFFu) return errors::Error(kProcess, "too many symbols");
  symbols_ = std::move(symbols);
  symbolList_ = std::move(symbolList);
  // Without imports each listed symbol is both new and exported, so the two counts are equal.
  NumberOfNewSymbols = NumberOfExportedSymbols = static_cast<std::uint32_t>(symbolList_.size());
  symbolMap_ = symbolMap;
  unborderSymbols_ = unborderSymbols;
  return {};
}

// The fields up to the counts go to the writer before a symbol is coded, so a later error leaves
// them there. The arithmetic data gathers in the encoder and is written at the end.
common::Result<std::int64_t> SymbolDictionary::Encode(writer::BinaryWriter& w) {
  namespace arith = encoder::arithmetic;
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
  // With four adaptive pixels this makes 2 + 8 + 8 = 18 bytes ahead of the coded data.
  std::int64_t n = 2 + 2 * static_cast<std::int64_t>(SdATX.size()) + 8;

  // Height classes ascending, each in ascending width; equal sizes keep list order.
  std::vector<std::size_t> order(symbolList_.size());
  std::iota(order.begin(), order.end(), 0);
  auto sym = [&](std::size_t k) -> const bitmap::Bitmap& {
    return *symbols_->Values[static_cast<std::size_t>(symbolList_[k])];
  };
  // Given as width x height, 8x12, 5x9 and 6x12 are coded as 5x9, 6x12, 8x12: height steps 9 and
  // 3, with width 5 in the first class and width steps 6 and 2 in the second.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const auto& a = sym(i);
    const auto& b = sym(j);
    return a.Height != b.Height ? a.Height < b.Height : a.Width < b.Width;
  });
  arith::Encoder e;
  std::int64_t prevHeight = 0;
  std::int64_t coded = 0;
  // Old entries would point to positions of another dictionary. An index listed twice is coded
  // twice, and the map keeps the later position.
  symbolMap_->clear();
  for (std::size_t i = 0; i < order.size();) {
    const std::int64_t h = sym(order[i]).Height;
    if (auto s = e.EncodeInteger(arith::IADH, h - prevHeight); !s) {
      return errors::Wrap(errors::Wrapf(s.error(), kSym, "IADH for dh: '{}'", h - prevHeight), kProcess, "");
    }
    prevHeight = h;
    // Widths start from 0 in each class, as decode resets its running width there.
    std::int64_t prevWidth = 0;
    // Moves the outer loop's index too, so the outer loop steps from class to class and stops at
    // the first symbol of another height.
    for (; i < order.size() && sym(order[i]).Height == h; ++i) {
      const auto& bm = sym(order[i]);
      if (auto s = e.EncodeInteger(arith::IADW, bm.Width - prevWidth); !s) {
        return errors::Wrap(errors::Wrapf(s.error(), kSym, "IADW for dw: '{}'", bm.Width - prevWidth), kProcess, "");
      }
      prevWidth = bm.Width;
      if (auto s = e.EncodeBitmap(bm, false); !s) {
        return errors::Wrap(errors::Wrapf(s.error(), kSym, "Height: {} Width: {}", bm.Height, bm.Width), kProcess, "");
      }
      (*symbolMap_)[symbolList_[order[i]]] = coded++;
    }
    // Closes each class, the last one included, since decode reads a width after the final symbol
    // as well.
    if (auto s = e.EncodeOOB(arith::IADW); !s) return errors::Wrap(errors::Wrap(s.error(), kSym, "IADW"), kProcess, "");
  }
  // Two runs export everything: 0 symbols left out, then the whole list.
  if (auto s = e.EncodeInteger(arith::IAEX, 0); !s) {
    return errors::Wrap(errors::Wrap(s.error(), kSym, "exported symbols"), kProcess, "");
  }
  if (auto s = e.EncodeInteger(arith::IAEX, static_cast<std::int64_t>(symbolList_.size())); !s) {
    return errors::Wrap(errors::Wrap(s.error(), kSym, "number of symbols"), kProcess, "");
  }
  // The coder still holds pending bits, so it has to be finished before its bytes are written out.
  e.Final();
  auto written = e.WriteTo(w);
  if (!written) {
    return errors::Wrap(errors::Wrap(written.error(), kSym, "writing encoder context to 'w' writer"), kProcess, "");
  }
  return n + *written;
}

}  // namespace doriziveze::internal::jbig2::segments
