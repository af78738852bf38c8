// The layout of the memory the scanner and its readers map together: the engine's shared
// account, and one slot per reader. Internal to the package.
// Thread safety: every field is a lock-free atomic, read and written by several processes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pdfiumw/pdfiumw.h"

namespace textextract::readers {

// At most this many readers run at once, each on one file; their processes, and the slots of
// the memory they share, are numbered below it.
inline constexpr int kMaxReaderSlots = 16;

// The memory that the scanner and its readers map: the engine's shared account (its ceiling,
// which the scanner alone writes), and for each slot what its reader holds of it and whether
// its document must stop. The account's total is the sum of the slots, which the readers read
// as they take memory. Each part is on a page of its own, so that a reader's mapping lets it
// write its own slot's page alone (MapShare).
struct share {
  pdfiumw::SharedMemoryAccount account;
  using slot = pdfiumw::AccountSlot;
  slot slots[kMaxReaderSlots];
};
static_assert(offsetof(share, slots) == sizeof(share::slot) && sizeof(share::slot) == pdfiumw::kAccountSlotBytes,
              "the account and each slot on pages of their own");

// Whether the reader at `slot` shows more memory than a reader can hold, however busy (its
// slot was garbled): the scanner ends such a reader, so that the others get their room back.
bool overdrawn(const share& s, int slot);

}  // namespace textextract::readers
