#include "textsearch/near_terms.h"

#include <algorithm>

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
  for (const Hit& h : termHits) {
    if (!keys.Has(h.Term)) continue;
    const int64_t keyRunes = static_cast<int64_t>(strutil::ToRunes(h.Term).size());
    const int64_t start = std::clamp<int64_t>(h.Position - driversLicenseTermDistance, 0, n);
    const int64_t end =
        std::clamp<int64_t>(h.Position + keyRunes + driversLicenseTermDistance, start, n);
    auto machine = make();
    std::vector<Machine*> machines{machine.get()};
    const std::u32string window = searchText.Runes(start, end);
    MachineHits found = SingleRuneMachineMatcherRunes(machines, window, start == 0, end == n);
    auto it = found.find(machine->Name());
    if (it == found.end()) continue;
    for (Hit& f : it->second) out.push_back({start + f.Position, std::move(f.Term)});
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
    const int64_t end = std::clamp<int64_t>(p + windowSize + 1, start, n);
    fn(b.Text(start, end));
  }
}

}  // namespace textsearch
