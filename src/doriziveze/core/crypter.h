// Where a document's encryption state plugs into the parser.
//
// The parser holds one Crypter per encrypted document. IsEncrypted() builds it with
// PdfCryptNewDecrypt from the trailer's /Encrypt dictionary; lookupByNumberWrapper() then
// hands every object it returns that did not come from an object stream to isDecrypted() and
// Decrypt(); a failed Decrypt is remembered per object number and given again by every later
// lookup and resolveReference of that number, so an object whose decryption failed is never
// handed out as if it were plain. lookupObjectViaOS() refuses an object stream that
// isDecrypted() does not report as decrypted.
//
// The encryption code (pdf_crypt.cpp) defines PdfCrypt as a Crypter and PdfCryptNewDecrypt.
// Thread safety: one crypter belongs to one parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

// Every permission bit: what a document without encryption grants.
inline constexpr std::uint32_t kAllPermissions = 0xFFFFFFFFu;

struct AccessRights {
  bool allowed = false;
  std::uint32_t permissions = 0;
};

class Crypter {
 public:
  virtual ~Crypter() = default;

  // Whether obj (by identity) needs no more decryption.
  virtual bool isDecrypted(const PdfObject* obj) const = 0;
  // Decrypts obj in place; parent numbers serve strings outside any indirect object.
  [[nodiscard]] virtual Status Decrypt(const PdfObjectPtr& obj, std::int64_t parentObjNum,
                                       std::int64_t parentGenNum) = 0;
  // Records obj (by identity) as needing no decryption: the crypter's decryptedObjects.
  virtual void MarkDecrypted(const PdfObject* obj) = 0;
  // Records an object number whose indirect object is never decrypted: decryptedObjNum.
  virtual void MarkDecryptedObjNum(std::int64_t objNum) = 0;

  [[nodiscard]] virtual Result<bool> authenticate(std::string_view password) = 0;
  [[nodiscard]] virtual Result<AccessRights> checkAccessRights(std::string_view password) = 0;
  virtual bool Authenticated() const = 0;
  // A one-line description of the encryption.
  virtual std::string String() const = 0;
};

// Builds the crypter from the encryption dictionary (already out of its indirect object) and
// the trailer. No password is tried.
[[nodiscard]] Result<std::shared_ptr<Crypter>> PdfCryptNewDecrypt(
    PdfParser* parser, const std::shared_ptr<PdfObjectDictionary>& encDict,
    const std::shared_ptr<PdfObjectDictionary>& trailer);

}  // namespace doriziveze::core
