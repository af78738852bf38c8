/*
 * Formats a permission value as text; 16 bytes hold "0x", eight digits and the terminator.
 */
#include "doriziveze/core/security/permissions.h"

#include <cstdio>

namespace doriziveze::core::security {

std::string Permissions::GoString() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(value));
  return buf;
}

}  // namespace doriziveze::core::security
