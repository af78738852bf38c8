/*
 * Parses a globals stream into a shared map of segment headers, and decodes one page of an
 * embedded stream with or without that map. Both entries copy their input into a shared vector
 * first, so parsing does not depend on the caller's span. Globals are decoded first and then
 * passed to DecodeBytes, which flattens the map into a list for the decoder.
 */
#include "doriziveze/internal/jbig2/jbig2.h"

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2 {

document::Globals Globals::ToDocumentGlobals() const {
  document::Globals g;
  g.Segments.reserve(Segments.size());
  for (const auto& [number, h] : Segments) g.Segments.push_back(h);
  return g;
}

common::Result<std::shared_ptr<Globals>> DecodeGlobals(std::span<const std::uint8_t> encoded) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(encoded.begin(), encoded.end());
  auto doc = document::DecodeDocument(bytes, nullptr);
  if (!doc.ok()) return errors::Wrap(doc.error(), "DecodeGlobals", "");
  if ((*doc)->GlobalSegments.Segments.empty()) return errors::Error("DecodeGlobals", "no global segments found");
  auto g = std::make_shared<Globals>();
  // When a segment number occurs twice, the header read last wins.
  for (segments::Header* h : (*doc)->GlobalSegments.Segments) g->Segments[h->SegmentNumber] = h;
  // The map holds raw pointers into the document, so the result has to keep it alive.
  g->owner_ = std::move(*doc);
  return g;
}

common::Result<std::vector<std::uint8_t>> DecodeBytes(std::span<const std::uint8_t> encoded,
                                                      decoder::Parameters parameters, const Globals* globals,
                                                      const common::Limits& limits) {
  document::Globals docGlobals;
  if (globals != nullptr) docGlobals = globals->ToDocumentGlobals();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(encoded.begin(), encoded.end());
  auto d = decoder::Decode(std::move(bytes), parameters, globals != nullptr ? &docGlobals : nullptr, limits);
  if (!d.ok()) return d.error();
  return (*d)->DecodeNextPage();
}

}  // namespace doriziveze::internal::jbig2
