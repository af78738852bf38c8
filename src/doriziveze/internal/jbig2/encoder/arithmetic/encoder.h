// The MQ arithmetic encoder of the JBIG2 writers: single decisions, the integer (IAx) and
// symbol-ID (IAID) procedures, and whole bitmaps as template-0 generic regions with their
// nominal AT pixels, optionally with typical prediction. The output grows in chunks and
// always ends with the FF AC marker.
// Thread safety: an encoder serves one writer; the probability table is constant.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/bitmap/bitmap.h"
#include "doriziveze/internal/jbig2/writer/writer.h"

namespace doriziveze::internal::jbig2::encoder::arithmetic {

// The integer procedures; each has statistics of its own.
enum Class : int {
  IAAI = 0,
  IADH,
  IADS,
  IADT,
  IADW,
  IAEX,
  IAFS,
  IAIT,
  IARDH,
  IARDW,
  IARDX,
  IARDY,
  IARI,
};
// The procedure's name, "UNKNOWN" for any other value.
const char* String(Class c);

// The statistics of one set of contexts: per context its state index and its MPS.
struct codingContext {
  std::vector<std::uint8_t> context;
  std::vector<std::uint8_t> mpsTable;

  std::uint8_t mps(std::size_t n) const { return mpsTable[n]; }
  void flipMps(std::size_t n) { mpsTable[n] = static_cast<std::uint8_t>(1 - mpsTable[n]); }
  std::size_t size() const { return context.size(); }
};
codingContext newContext(std::size_t size);

// Largest magnitude the integer procedure codes.
inline constexpr std::int64_t kMaxEncodedInteger = 2000000000;
// Bytes per output chunk.
inline constexpr std::size_t kChunkSize = 20480;

class Encoder {
 public:
  Encoder() { Init(); }

  // Starts a new coding with fresh statistics; full chunks already made are kept.
  void Init();

  // Codes every pixel of bm; pad bits count as 0. The bitmap statistics carry on between calls.
  [[nodiscard]] common::Status EncodeBitmap(const bitmap::Bitmap& bm, bool duplicateLineRemoval);
  [[nodiscard]] common::Status EncodeInteger(Class proc, std::int64_t value);
  [[nodiscard]] common::Status EncodeOOB(Class proc);
  [[nodiscard]] common::Status EncodeIAID(int symbolCodeLength, std::int64_t value);
  // One decision in context n of cx: the per-decision entry.
  [[nodiscard]] common::Status encodeBit(codingContext& cx, std::uint32_t n, int d);

  // Ends the coded data with the marker bytes.
  void Final() { flush(); }
  // Writes every coded byte; gives the count.
  [[nodiscard]] common::Result<std::int64_t> WriteTo(writer::BinaryWriter& w) const;
  // The coded bytes so far, in one list.
  std::vector<std::uint8_t> Bytes() const;
  std::int64_t Len() const {
    return static_cast<std::int64_t>(outputChunks_.size() * kChunkSize + outbufUsed_);
  }

 private:
  void code(codingContext& cx, std::size_t n, int d);
  void codeMPS(std::uint8_t& state, std::uint32_t qe, std::uint8_t nmps);
  void codeLPS(codingContext& cx, std::size_t n, std::uint32_t qe);
  void renormalize();
  void byteOut();
  void emit();
  void flush();
  [[nodiscard]] common::Status encodeIntBit(codingContext& cx, int d);

  std::uint32_t c_ = 0;
  std::uint16_t a_ = 0x8000;
  std::uint8_t ct_ = 12;
  std::uint8_t b_ = 0;
  std::int64_t bp_ = -1;
  std::int64_t ec_ = 0;
  std::vector<std::vector<std::uint8_t>> outputChunks_;
  std::vector<std::uint8_t> outbuf_;
  std::size_t outbufUsed_ = 0;
  codingContext context_;
  std::vector<codingContext> intCtx_;
  std::unique_ptr<codingContext> iaidCtx_;
  std::uint32_t prev_ = 1;
};

inline Encoder New() { return Encoder(); }

}  // namespace doriziveze::internal::jbig2::encoder::arithmetic
