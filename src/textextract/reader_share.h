// The layout of the memory the scanner and its readers map together: the engine's shared
// account, and one slot per reader. Internal to the package.
// Thread safety: every field is a lock-free atomic, read and written by several processes.
#pragma once

#include <atomic>
#include <cstdint>

#include "pdfiumw/pdfiumw.h"

namespace textextract::readers {

// At most this many readers run at once, each on one file; their processes, and the slots of
// the memory they share, are numbered below it.
inline constexpr int kMaxReaderSlots = 16;

// The memory that the scanner and its readers map: the engine's shared account, and for each
// slot what its reader holds of it and whether its document must stop.
struct share {
  pdfiumw::SharedMemoryAccount account;
  struct slot {
    std::atomic<uint64_t> held{0};
    std::atomic<uint32_t> stop{0};
  } slots[kMaxReaderSlots];
};

}  // namespace textextract::readers
