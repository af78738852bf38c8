// Shared steps of the segment writers: big-endian numbers and AT pixel pairs. The writers
// code every data part with template 0 and its nominal AT pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "doriziveze/common/result.h"
#include "doriziveze/internal/jbig2/writer/writer.h"

namespace doriziveze::internal::jbig2::segments {

// The low `bytes` (1 to 4) bytes of v, most significant first.
common::Status writeBE(writer::BinaryWriter& w, std::uint64_t v, int bytes);

// The pairs X then Y, one signed byte each; a failure is wrapped under `process`.
common::Status writeATPairs(writer::BinaryWriter& w, const std::vector<std::int16_t>& xs,
                            const std::vector<std::int16_t>& ys, const char* process);

// The nominal template-0 AT pixels (3,-1), (-3,-1), (2,-2), (-2,-2).
inline const std::vector<std::int16_t> kNominalATX = {3, -3, 2, -2};
inline const std::vector<std::int16_t> kNominalATY = {-1, -1, -2, -2};

}  // namespace doriziveze::internal::jbig2::segments
