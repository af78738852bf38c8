// The code table segment: a Huffman table coded in segment data. Its table is built on the
// first request and kept, so every segment that refers to it reads the same table.
// Thread safety: one decoding at a time.
#pragma once

#include <memory>

#include "doriziveze/internal/jbig2/decoder/huffman/huffman.h"
#include "doriziveze/internal/jbig2/document/segments/header.h"

namespace doriziveze::internal::jbig2::segments {

class TableSegment final : public Segmenter, public decoder::huffman::BasicTabler {
 public:
  common::Status Init(Header* h, std::shared_ptr<reader::Reader> r, DecodingContext& ctx) override;
  std::int32_t HtHigh() const override { return htHight_; }
  std::int32_t HtLow() const override { return htLow_; }
  std::int32_t HtOOB() const override { return htOutOfBand_; }
  std::int32_t HtPS() const override { return htPS_; }
  std::int32_t HtRS() const override { return htRS_; }
  reader::StreamReader& StreamReader() const override { return *r_; }

  // The table, built on the first call.
  common::Result<const decoder::huffman::Tabler*> Table();

 private:
  std::shared_ptr<reader::Reader> r_;
  std::int32_t htOutOfBand_ = 0;
  std::int32_t htPS_ = 0;
  std::int32_t htRS_ = 0;
  std::int32_t htLow_ = 0;
  std::int32_t htHight_ = 0;
  std::unique_ptr<decoder::huffman::EncodedTable> table_;
};

// The user tables among a segment's referred-to segments, in order: the n-th is asked for
// with Next(); a missing one fails.
class UserTables {
 public:
  UserTables(Header* h, DecodingContext& ctx) : h_(h), ctx_(ctx) {}
  common::Result<const decoder::huffman::Tabler*> Next();

 private:
  Header* h_;
  DecodingContext& ctx_;
  std::size_t next_ = 0;
};

}  // namespace doriziveze::internal::jbig2::segments
