#include "tld/tld.h"

#include <cctype>
#include <string>

#include "doriziveze/common/embed.h"

DZ_EMBEDDED(velmorandi_tlds)

namespace tld {

const strutil::Set& TLDs() {
  static const strutil::Set set = [] {
    strutil::Set s;
    std::string_view data = velmorandi_tlds_view();
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view line = data.substr(0, nl);
      data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
      if (line.empty()) continue;
      std::string entry = ".";
      for (char c : line) entry.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      s.Include(entry);
    }
    return s;
  }();
  return set;
}

}  // namespace tld
