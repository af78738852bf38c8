/*
 * Looks for numbers close to key words that an earlier term search has already located.
 * FindNearTerms cuts a rune window around each qualifying hit, feeds it to a new machine and turns
 * the machine's offsets into whole-text positions; the two wrappers only choose the key set and
 * the machine. Results follow the order of the term hits, not of the positions found.
 * WindowProcessB cuts similar windows but hands their text to a callback.
 */
#include "textsearch/near_terms.h"

#include <algorithm>
#include <unordered_set>

#include "strutil/quote.h"

namespace textsearch {

const strutil::Set SSNAssociatedTerms{"tax_id",          "ssn",       "social security number",
                                      "ss number",       "ein",       "social security",
                                      "tax id"};
const strutil::Set PassportAssociatedTerms{"passport"};
const strutil::Set DriversLicenseAssociatedTerms{"drivers license", "driver's license"};

Hits FindNearTerms(const Hits& termHits, const RuneText& searchText, const strutil::Set& keys,
                   const std::function<std::unique_ptr<Machine>()>& make) {
  Hits out;
  const int64_t n = searchText.Size();
  std::u32string window;
  MachineHit hit;
  // Overlapping windows find the same item again; a position names one item of a machine.
  std::unordered_set<int64_t> seen;
  for (const Hit& h : termHits) {
    if (!keys.Has(h.Term)) continue;
    const int64_t keyRunes = static_cast<int64_t>(strutil::ToRunes(h.Term).size());
    // For "passport" (8 runes) at position 250 the window is [150, 358), so the distance counts
    // from either edge of the key word.
    const int64_t start = std::clamp<int64_t>(h.Position - driversLicenseTermDistance, 0, n);
    const int64_t end =
        std::clamp<int64_t>(h.Position + keyRunes + driversLicenseTermDistance, start, n);
    searchText.RunesInto(start, end, window);
    // A new machine for each window keeps a half-read number from carrying over into the next one.
    auto machine = make();
    // The virtual spaces belong to the whole text's ends only.
    if (start == 0) machine->IngestRune(' ', hit);
    const int64_t w = static_cast<int64_t>(window.size());
    for (int64_t i = 0; i <= w; ++i) {
      // Index w stands for the virtual trailing space, so a window cut inside the text stops
      // before it.
      if (i == w && end != n) break;
      const char32_t c = i < w ? window[static_cast<size_t>(i)] : char32_t(' ');
      if (machine->IngestRune(c, hit) && seen.insert(start + i - hit.offset).second) {
        out.push_back({start + i - hit.offset, std::move(hit.term)});
      }
    }
  }
  return out;
}

Hits FindPassportNumbersNearTerms(const Hits& termHits, const RuneText& searchText) {
  return FindNearTerms(termHits, searchText, PassportAssociatedTerms, NewPassportFSM);
}

Hits FindDriversLicenseNearTerms(const Hits& termHits, const RuneText& searchText) {
  return FindNearTerms(termHits, searchText, DriversLicenseAssociatedTerms, NewDLNumberFSM);
}

void WindowProcessB(const RuneText& b, const std::vector<int64_t>& positions,
                    int64_t windowSize, const std::function<void(std::string_view)>& fn) {
  const int64_t n = b.Size();
  for (int64_t p : positions) {
    const int64_t start = std::max<int64_t>(0, p - windowSize);
    if (start >= n) continue;
    // With p = 5 and windowSize = 10 this gives [0, 16).
    const int64_t end = std::clamp<int64_t>(p + windowSize + 1, start, n);
    fn(b.Text(start, end));
  }
}

}  // namespace textsearch
