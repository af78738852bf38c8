// What a reader's watch of one image's OCR decides at each look: the engine's cancel hook stops
// recognition at its bound, but its page layout never calls the hook, and what the engine takes
// in memory can pass any estimate made from the image beforehand. Internal to the package.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace textextract::readers {

// The steps by which an image's reservation grows when the engine's resident memory passes it.
inline constexpr uint64_t kReserveStep = 32u << 20;

// How often the watch looks at the engine at work.
inline constexpr std::chrono::milliseconds kImageLook{10};

struct imageLook {
  enum verdict { goOn, reserveMore, overTime, overMemory };
  verdict v = goOn;
  uint64_t more = 0;  // for reserveMore: the bytes to add to the reservation
};

// One look at an image's OCR that has spent `spent` of the thread's CPU time against its
// `bound` and the `grace` past it that its request gives (readers::imageGrace), and grown the
// reader's resident memory by `grown` bytes against the `reserved` bytes, which may grow up
// to `room`.
inline imageLook LookAtImage(std::chrono::nanoseconds spent, std::chrono::nanoseconds bound,
                             std::chrono::nanoseconds grace, uint64_t grown, uint64_t reserved, uint64_t room) {
  if (spent >= bound + grace) return {imageLook::overTime, 0};
  if (grown <= reserved) return {imageLook::goOn, 0};
  if (grown > room) return {imageLook::overMemory, 0};
  const uint64_t step = (grown - reserved + kReserveStep - 1) / kReserveStep * kReserveStep;
  return {imageLook::reserveMore, std::min(step, room - reserved)};
}

}  // namespace textextract::readers
