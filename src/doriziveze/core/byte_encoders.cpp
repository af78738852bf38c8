/*
 * Joins the parameterless filters to the codec functions that do the byte work. A decode passes
 * the stream's size limit to the codec where the output can outgrow the input, and turns the
 * codec's own limit failure into the engine's limit error. The factories at the end give either
 * the concrete type or, for the hooks, the StreamEncoder base.
 */
#include "doriziveze/core/byte_encoders.h"

#include <limits>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/filter_codecs.h"
#include "doriziveze/core/filter_hooks.h"

namespace doriziveze::core {
namespace {

using common::Log;

// The configured limit is 64 bits wide; where size_t is narrower it saturates, since a plain cast
// could wrap a huge limit to a tiny one.
std::size_t maxOut(const StreamEncoder& e) {
  const std::uint64_t m = e.limits().maxStreamDecodedBytes;
  return m > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                     : static_cast<std::size_t>(m);
}

// The decoders' own limit failures become the engine's recognisable limit error.
Error limitOrSelf(const Error& e, std::size_t limit) {
  // rfind with position 0 tests for a prefix only. The match is on the message text, so rewording
  // the codecs' message would let their limit failures through as ordinary errors.
  if (e.message().rfind("decoded data exceeds", 0) == 0) {
    return common::LimitError("decoded stream size above " + std::to_string(limit) + " bytes");
  }
  return e;
}

// Builds a fresh T per call and converts it to the base pointer that the hook signatures return.
template <class T>
Result<std::shared_ptr<StreamEncoder>> hook() {
  return std::shared_ptr<StreamEncoder>(std::make_shared<T>());
}

}  // namespace

// Takes the name from the virtual GetFilterName, so a subclass gets its own /Filter entry, and
// writes no /DecodeParms.
std::shared_ptr<PdfObjectDictionary> SimpleEncoder::MakeStreamDict() const {
  auto d = MakeDict();
  d->Set("Filter", MakeName(GetFilterName()));
  return d;
}

Result<Bytes> RunLengthEncoder::DecodeBytes(ByteView encoded) const {
  const std::size_t limit = maxOut(*this);
  auto r = runLengthDecode(encoded, limit);
  if (!r) return limitOrSelf(r.error(), limit);
  return r;
}

Result<Bytes> RunLengthEncoder::EncodeBytes(ByteView data) const { return runLengthEncode(data); }

Result<Bytes> ASCIIHexEncoder::DecodeBytes(ByteView encoded) const {
  // No limit is passed: two hex digits make one byte, so the output does not outgrow the input.
  auto r = asciiHexDecode(encoded);
  // An "EOF" error is left out of the log but still returned to the caller.
  if (!r && r.error().message() != "EOF") {
    Log.Debug("ERROR: Invalid ascii hex character ({})", r.error().message());
  }
  return r;
}

Result<Bytes> ASCIIHexEncoder::EncodeBytes(ByteView data) const { return asciiHexEncode(data); }

Result<Bytes> ASCII85Encoder::DecodeBytes(ByteView encoded) const {
  Log.Trace("ASCII85 Decode");
  const std::size_t limit = maxOut(*this);
  auto r = ascii85Decode(encoded, limit);
  if (!r) {
    if (r.error().message() == "invalid code encountered") Log.Error("Failed decoding, invalid code");
    return limitOrSelf(r.error(), limit);
  }
  return r;
}

Result<Bytes> ASCII85Encoder::EncodeBytes(ByteView data) const { return ascii85Encode(data); }

// The input is ignored and the error is returned at once, so callers can recognise ErrNoJPXDecode.
Result<Bytes> JPXEncoder::DecodeBytes(ByteView) const {
  Log.Debug("Error: Attempting to use unsupported encoding {}", GetFilterName());
  return Error(ErrNoJPXDecode);
}

Result<Bytes> JPXEncoder::EncodeBytes(ByteView) const {
  Log.Debug("Error: Attempting to use unsupported encoding {}", GetFilterName());
  return Error(ErrNoJPXDecode);
}

std::shared_ptr<RunLengthEncoder> NewRunLengthEncoder() { return std::make_shared<RunLengthEncoder>(); }
std::shared_ptr<ASCIIHexEncoder> NewASCIIHexEncoder() { return std::make_shared<ASCIIHexEncoder>(); }
std::shared_ptr<ASCII85Encoder> NewASCII85Encoder() { return std::make_shared<ASCII85Encoder>(); }
std::shared_ptr<JPXEncoder> NewJPXEncoder() { return std::make_shared<JPXEncoder>(); }

Result<std::shared_ptr<StreamEncoder>> newRunLengthEncoderHook() { return hook<RunLengthEncoder>(); }
Result<std::shared_ptr<StreamEncoder>> newASCIIHexEncoderHook() { return hook<ASCIIHexEncoder>(); }
Result<std::shared_ptr<StreamEncoder>> newASCII85EncoderHook() { return hook<ASCII85Encoder>(); }
Result<std::shared_ptr<StreamEncoder>> newJPXEncoderHook() { return hook<JPXEncoder>(); }

}  // namespace doriziveze::core
