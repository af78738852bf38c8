// Stream filters: the StreamEncoder interface, the identity filter, the filter chain, the
// choice of filters from a stream's /Filter and /DecodeParms (NewEncoderFromStream) and the
// one decoding entry point the engine uses (DecodeStream).
// Thread safety: encoders change nothing while they decode or encode; one may serve several
// callers. Returned bytes are owned by the caller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

using common::Limits;

class StreamEncoder {
 public:
  virtual ~StreamEncoder() = default;

  // Decodes the filter's own coding (Flate and LZW do not undo a predictor here).
  [[nodiscard]] virtual Result<Bytes> DecodeBytes(ByteView encoded) const = 0;
  // Decodes a stream's stored data with everything the filter does for a stream.
  [[nodiscard]] virtual Result<Bytes> DecodeStream(const PdfObjectStream& streamObj) const = 0;
  // The first maxBytes bytes DecodeStream gives (all when there are fewer); a filter that can
  // stop early does, so a reader that needs the head of a large stream decodes only that.
  [[nodiscard]] virtual Result<Bytes> DecodeStreamPrefix(const PdfObjectStream& streamObj, std::uint64_t maxBytes) const;
  [[nodiscard]] virtual Result<Bytes> EncodeBytes(ByteView data) const = 0;
  // "FlateDecode", ...; "Raw" for the identity; a chain's names joined by one space.
  virtual std::string GetFilterName() const = 0;
  // The value to store as DecodeParms, or absent when the filter needs none.
  virtual PdfObjectPtr MakeDecodeParams() const = 0;
  // A fresh stream dictionary with Filter, DecodeParms when there are any, and other keys.
  virtual std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const = 0;
  // Takes encoding parameters from an image's dictionary.
  virtual void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) = 0;

  // The bounds decoding runs under: a decoder fails with common::ErrLimitExceeded rather than
  // produce more than limits().maxStreamDecodedBytes. The selection sets the document's
  // limits; encoders built directly use Limits::Default().
  const Limits& limits() const { return *limits_; }
  void SetLimits(const Limits& l) { limits_ = &l; }

 private:
  const Limits* limits_ = &Limits::Default();
};

class RawEncoder final : public StreamEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override { return encoded.ToBytes(); }
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override { return s.Stream; }
  Result<Bytes> EncodeBytes(ByteView data) const override { return data.ToBytes(); }
  std::string GetFilterName() const override { return "Raw"; }
  PdfObjectPtr MakeDecodeParams() const override { return nullptr; }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override { return MakeDict(); }
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>&) override {}
};

class MultiEncoder final : public StreamEncoder {
 public:
  void AddEncoder(std::shared_ptr<StreamEncoder> e) { encoders.push_back(std::move(e)); }
  std::shared_ptr<PdfObjectArray> GetFilterArray() const;

  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override;
  PdfObjectPtr MakeDecodeParams() const override;
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>& params) override;

  // Members in /Filter order: the one that decodes first comes first.
  std::vector<std::shared_ptr<StreamEncoder>> encoders;
};

std::shared_ptr<RawEncoder> NewRawEncoder();
std::shared_ptr<MultiEncoder> NewMultiEncoder();

// The encoder a stream's dictionary names (see the filter table in stream_encoder.cpp).
[[nodiscard]] Result<std::shared_ptr<StreamEncoder>> NewEncoderFromStream(const PdfObjectStream& streamObj);
// The chain of a stream whose /Filter array has two or more names.
[[nodiscard]] Result<std::shared_ptr<MultiEncoder>> newMultiEncoderFromStream(const PdfObjectStream& streamObj);
// The decoded data of a stream. The stream's parser (when it has one) supplies the limits
// and counts the bytes against the document's budget.
[[nodiscard]] Result<Bytes> DecodeStream(const PdfObjectStream& streamObj);
// The first maxBytes decoded bytes of a stream (all when there are fewer), checked and counted
// as DecodeStream does; Flate streams without a predictor stop inflating there.
[[nodiscard]] Result<Bytes> DecodeStreamPrefix(const PdfObjectStream& streamObj, std::uint64_t maxBytes);

// The limits a stream is decoded under: its parser's, or Limits::Default().
const Limits& LimitsFor(const PdfObjectStream& streamObj);

}  // namespace doriziveze::core
