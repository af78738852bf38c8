// The JBIG2 decoding entry of the JBIG2Decode filter: the global segments of a JBIG2Globals
// stream, kept by segment number, and the first page of an embedded stream, as bytes with
// 1 = white and rows packed without pad bits.
// Thread safety: a Globals map caches the parsed data of its segments in their headers, so
// decodings that share one map run one at a time (the filter holds its lock around them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "doriziveze/common/limits.h"
#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/decoder/decoder.h"
#include "doriziveze/internal/jbig2/document/document.h"

namespace doriziveze::internal::jbig2 {

class Globals {
 public:
  std::map<std::int64_t, segments::Header*> Segments;

  // The headers in ascending segment number.
  document::Globals ToDocumentGlobals() const;

 private:
  friend common::Result<std::shared_ptr<Globals>> DecodeGlobals(std::span<const std::uint8_t> encoded);
  // The document the headers were read from, which owns them.
  std::shared_ptr<document::Document> owner_;
};

// The page-0 segments of a JBIG2Globals stream; none fails with "no global segments found".
common::Result<std::shared_ptr<Globals>> DecodeGlobals(std::span<const std::uint8_t> encoded);

// Page 1 of an embedded stream with the given globals (or none).
common::Result<std::vector<std::uint8_t>> DecodeBytes(std::span<const std::uint8_t> encoded,
                                                      decoder::Parameters parameters, const Globals* globals,
                                                      const common::Limits& limits = common::Limits::Default());

}  // namespace doriziveze::internal::jbig2
