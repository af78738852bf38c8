/*
 * Splits three embedded text lists into vectors of strings. Each accessor runs Lines over its own
 * list on the first call and keeps the result in a function-local static, so later calls return a
 * reference to the same vector, valid until the process exits.
 */
#include "commonnames/commonnames.h"

#include "doriziveze/common/embed.h"
#include "strutil/lines.h"

DZ_EMBEDDED(velmorandi_first_names)
DZ_EMBEDDED(velmorandi_last_names)
DZ_EMBEDDED(velmorandi_email_domains)

namespace commonnames {

std::vector<std::string> Lines(std::string_view data) {
  std::vector<std::string> out;
  for (std::string_view line : strutil::NonEmptyLines(data)) out.emplace_back(line);
  return out;
}

const std::vector<std::string>& FirstNames() {
  static const std::vector<std::string> list = Lines(velmorandi_first_names_view());
  return list;
}

const std::vector<std::string>& LastNames() {
  static const std::vector<std::string> list = Lines(velmorandi_last_names_view());
  return list;
}

const std::vector<std::string>& EmailDomains() {
  static const std::vector<std::string> list = Lines(velmorandi_email_domains_view());
  return list;
}

}  // namespace commonnames
