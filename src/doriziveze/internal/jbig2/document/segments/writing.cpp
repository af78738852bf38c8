/*
 * Puts numbers and signed pixel offsets on a BinaryWriter as single bytes, handing the first write
 * failure back to the caller.
 */
#include "doriziveze/internal/jbig2/document/segments/writing.h"

#include <array>
#include <span>

#include "doriziveze/internal/jbig2/errors/process_error.h"

namespace doriziveze::internal::jbig2::segments {

common::Status writeBE(writer::BinaryWriter& w, std::uint64_t v, int bytes) {
  std::array<std::uint8_t, 4> b{};
  // For v = 0x1234 and bytes = 2 the shifts are 8 and 0, giving 0x12, 0x34; higher bits of v are
  // dropped.
  for (int i = 0; i < bytes; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
  auto n = w.Write(std::span<const std::uint8_t>(b.data(), static_cast<std::size_t>(bytes)));
  if (!n) return n.error();
  return {};
}

common::Status writeATPairs(writer::BinaryWriter& w, const std::vector<std::int16_t>& xs,
                            const std::vector<std::int16_t>& ys, const char* process) {
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    // The cast keeps the two's complement byte, so -3 goes out as 0xFD.
    if (auto s = w.WriteByte(static_cast<std::uint8_t>(xs[i])); !s) return errors::Wrapf(s.error(), process, "X[{}]", i);
    if (auto s = w.WriteByte(static_cast<std::uint8_t>(ys[i])); !s) return errors::Wrapf(s.error(), process, "Y[{}]", i);
  }
  return {};
}

}  // namespace doriziveze::internal::jbig2::segments
