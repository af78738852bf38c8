// The standard security handler of encrypted PDF files: which password (owner or user) a
// given one is, the file key and permissions it grants (Authenticate), and the dictionary
// values of a new encryption (GenerateParams). Revisions 2-4 and 5-6 have their own handler.
// Thread safety: handlers hold only their construction values; StdEncryptDict is the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doriziveze/common/result.h"
#include "doriziveze/core/security/permissions.h"

namespace doriziveze::core::security {

// What the handler reads from and writes to the /Encrypt dictionary.
struct StdEncryptDict {
  int R = 0;
  Permissions P;
  bool EncryptMetadata = true;
  std::string O, U, OE, UE, Perms;
};

struct AuthResult {
  std::string key;  // empty: the password is neither the owner nor the user password
  Permissions perms;
};

class StdHandler {
 public:
  virtual ~StdHandler() = default;
  [[nodiscard]] virtual common::Result<AuthResult> Authenticate(StdEncryptDict& d,
                                                                std::string_view pass) const = 0;
  // Writes the new values into d; returns the new file key.
  [[nodiscard]] virtual common::Result<std::string> GenerateParams(
      StdEncryptDict& d, std::string_view opass, std::string_view upass) const = 0;
};

// Revisions 2 to 4. id0: the first /ID element (may be empty); length: /Length in bits.
std::unique_ptr<StdHandler> NewHandlerR4(std::string id0, std::int64_t length);
// Revisions 5 and 6.
std::unique_ptr<StdHandler> NewHandlerR6();

}  // namespace doriziveze::core::security
