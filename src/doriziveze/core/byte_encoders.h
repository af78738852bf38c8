// The RunLengthDecode, ASCIIHexDecode and ASCII85Decode filters, and JPXDecode, which this
// engine cannot decode and refuses with ErrNoJPXDecode. None has parameters.
// Thread safety: stateless; one instance may serve any number of streams.
#pragma once

#include <memory>

#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

// The shared shape of the parameterless filters: DecodeStream decodes the stored data.
class SimpleEncoder : public StreamEncoder {
 public:
  Result<Bytes> DecodeStream(const PdfObjectStream& s) const override { return DecodeBytes(s.Stream); }
  PdfObjectPtr MakeDecodeParams() const override { return nullptr; }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override;
  void UpdateParams(const std::shared_ptr<PdfObjectDictionary>&) override {}
};

class RunLengthEncoder final : public SimpleEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "RunLengthDecode"; }
};

class ASCIIHexEncoder final : public SimpleEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "ASCIIHexDecode"; }
};

class ASCII85Encoder final : public SimpleEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "ASCII85Decode"; }
};

// Every operation fails with ErrNoJPXDecode (the caller keeps its own input).
class JPXEncoder final : public SimpleEncoder {
 public:
  Result<Bytes> DecodeBytes(ByteView encoded) const override;
  Result<Bytes> EncodeBytes(ByteView data) const override;
  std::string GetFilterName() const override { return "JPXDecode"; }
  std::shared_ptr<PdfObjectDictionary> MakeStreamDict() const override { return MakeDict(); }
};

std::shared_ptr<RunLengthEncoder> NewRunLengthEncoder();
std::shared_ptr<ASCIIHexEncoder> NewASCIIHexEncoder();
std::shared_ptr<ASCII85Encoder> NewASCII85Encoder();
std::shared_ptr<JPXEncoder> NewJPXEncoder();

}  // namespace doriziveze::core
