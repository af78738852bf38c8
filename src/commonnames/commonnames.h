// Common US first and last names (capitalised, in order of frequency) and the common e-mail
// provider domains ("@" and a lower-case domain), from the embedded lists.
// Thread safety: built on first use (thread-safe), read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "strutil/set.h"

namespace commonnames {

const std::vector<std::string>& FirstNames();
const std::vector<std::string>& LastNames();
const std::vector<std::string>& EmailDomains();

// The non-empty lines of an embedded list, CR and trailing blanks removed.
std::vector<std::string> Lines(std::string_view data);

}  // namespace commonnames
