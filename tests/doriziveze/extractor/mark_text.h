// Text comparisons of the tests that hold marks beside reference tools: NFKC forms and
// white-space tests.
#pragma once

#include <utf8proc.h>

#include <cstdlib>
#include <string>

namespace doriziveze::extractor::testing {

inline std::string Nfkc(const std::string& s) {
  utf8proc_uint8_t* out = utf8proc_NFKC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
  if (!out) return s;
  std::string r(reinterpret_cast<char*>(out));
  std::free(out);
  return r;
}

inline bool IsSpaceByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline bool Blank(const std::string& s) {
  for (char c : s) {
    if (!IsSpaceByte(c)) return false;
  }
  return true;
}

}  // namespace doriziveze::extractor::testing
