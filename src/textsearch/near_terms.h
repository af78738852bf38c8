// The key-word sets and the searches for numbers in windows of 100 runes on either side of a
// key word, and the window helper of the street-address search.
// Thread safety: the sets are constant; the functions own their machines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "strutil/set.h"
#include "textsearch/hit.h"
#include "textsearch/machines.h"
#include "textsearch/rune_text.h"

namespace textsearch {

extern const strutil::Set SSNAssociatedTerms;
extern const strutil::Set PassportAssociatedTerms;
extern const strutil::Set DriversLicenseAssociatedTerms;

inline constexpr int64_t driversLicenseTermDistance = 100;

// Runs a fresh machine from make() over the window around every hit whose term is in keys;
// hit positions are rune indexes of the whole text, each reported once. The window gets the virtual leading
// space only when it starts at rune 0 and the trailing one only when it ends at the end.
Hits FindNearTerms(const Hits& termHits, const RuneText& searchText, const strutil::Set& keys,
                   const std::function<std::unique_ptr<Machine>()>& make);

Hits FindPassportNumbersNearTerms(const Hits& termHits, const RuneText& searchText);
Hits FindDriversLicenseNearTerms(const Hits& termHits, const RuneText& searchText);

// Calls fn with the text of the runes [p - windowSize, p + windowSize + 1) around each
// position (cut at the ends); positions past the end are skipped.
void WindowProcessB(const RuneText& b, const std::vector<int64_t>& positions,
                    int64_t windowSize, const std::function<void(std::string_view)>& fn);

}  // namespace textsearch
