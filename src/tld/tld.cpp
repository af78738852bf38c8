/*
 * Turns the embedded line list into a lookup set held in a function-local static, so later calls
 * return the same object.
 */
#include "tld/tld.h"

#include <cctype>
#include <string>

#include "doriziveze/common/embed.h"
#include "strutil/lines.h"

DZ_EMBEDDED(velmorandi_tlds)

namespace tld {

const strutil::Set& TLDs() {
  static const strutil::Set set = [] {
    strutil::Set s;
    for (std::string_view line : strutil::NonEmptyLines(velmorandi_tlds_view())) {
      std::string entry = ".";
      // toupper is undefined for negative values, hence the unsigned cast.
      for (char c : line) entry.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      s.Include(entry);
    }
    return s;
  }();
  return set;
}

}  // namespace tld
