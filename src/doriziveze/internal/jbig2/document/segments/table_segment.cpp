/*
 * Reads the parameters of a coded Huffman table and hands the finished table to the segments that
 * refer to it. Init must succeed first, because it stores the reader and the limits from which
 * Table builds the code lines. UserTables walks one segment's references and returns the next code
 * table on each call.
 */
#include "doriziveze/internal/jbig2/document/segments/table_segment.h"

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

common::Status TableSegment::Init(Header*, std::shared_ptr<reader::Reader> r, DecodingContext&) {
  r_ = r;
  auto flags = r->ReadBits(8);
  if (!flags.ok()) return flags.error();
  if ((*flags & 0x80u) != 0) {
    return errors::Errorf("parseHeader",
                          "invalid table segment definition. B.2.1 Code Table flags: Bit 7 must be zero. Was: {}", 1);
  }
  // Both sizes are coded less one in three bits, so they range from 1 to 8.
  htRS_ = static_cast<std::int32_t>((*flags >> 4) & 7u) + 1;
  htPS_ = static_cast<std::int32_t>((*flags >> 1) & 7u) + 1;
  htOutOfBand_ = static_cast<std::int32_t>(*flags & 1u);
  auto low = r->ReadBits(32);
  if (!low.ok()) return low.error();
  auto high = r->ReadBits(32);
  if (!high.ok()) return high.error();
  // The 32 bits are reinterpreted as signed: 0xFFFFFFFF becomes -1.
  htLow_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(*low));
  htHight_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(*high));
  return {};
}

common::Result<const decoder::huffman::Tabler*> TableSegment::Table() {
  if (!table_) {
    auto t = decoder::huffman::NewEncodedTable(*this);
    if (!t.ok()) return t.error();
    table_ = std::move(*t);
  }
  return static_cast<const decoder::huffman::Tabler*>(table_.get());
}

common::Result<const decoder::huffman::Tabler*> UserTables::Next() {
  std::size_t seen = 0;
  for (Header* rt : h_ != nullptr ? h_->RTSegments : std::vector<Header*>{}) {
    if (rt->Type != Type::TTables) continue;
    // Counting restarts on each call, so tables already handed out are passed over: with next_ at
    // 1 the second table segment is taken.
    if (seen++ != next_) continue;
    ++next_;
    DecodingContext::Nesting nesting(ctx_);
    if (auto st = nesting.Check(); !st.ok()) return st.error();
    auto data = rt->GetSegmentData(ctx_);
    if (!data.ok()) return data.error();
    auto* ts = dynamic_cast<TableSegment*>(*data);
    if (ts == nullptr) return errors::Error("getUserTable", "referred table segment has no table");
    return ts->Table();
  }
  return errors::Error("getUserTable", "a user table is selected but no code table segment is referred to for it");
}

}  // namespace doriziveze::internal::jbig2::segments
