// PdfCrypt, the encryption state of one document: the /Encrypt dictionary read into the
// standard security handler's values and the document's crypt filters, the file key of the
// password that authenticated, and the in-place decryption of the strings and streams of the
// objects the parser loads. Only the Standard security handler is supported.
// Thread safety: one PdfCrypt belongs to one parser and its single task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "doriziveze/core/crypter.h"
#include "doriziveze/core/security/crypt/filter.h"
#include "doriziveze/core/security/std_handler.h"

namespace doriziveze::core {

// The general entries of an encryption dictionary.
struct encryptDict {
  std::string Filter;
  int V = 0;
  std::string SubFilter;
  std::int64_t Length = 40;  // bits
  std::string StmF, StrF, EFF;
  std::map<std::string, security::crypt::FilterDict> CF;
};

class PdfCrypt final : public Crypter {
 public:
  explicit PdfCrypt(PdfParser* parser) : parser_(parser) {}

  bool isDecrypted(const PdfObject* obj) const override;
  [[nodiscard]] Status Decrypt(const PdfObjectPtr& obj, std::int64_t parentObjNum,
                               std::int64_t parentGenNum) override;
  void MarkDecrypted(const PdfObject* obj) override { decryptedObjects.insert(obj); }
  void MarkDecryptedObjNum(std::int64_t objNum) override { decryptedObjNum.insert(objNum); }
  [[nodiscard]] Result<bool> authenticate(std::string_view password) override;
  [[nodiscard]] Result<AccessRights> checkAccessRights(std::string_view password) override;
  bool Authenticated() const override { return authenticated; }
  std::string String() const override;

  // The /P value, whatever password was used.
  security::Permissions GetAccessPermissions() const { return encryptStd.P; }
  // The mirror walk for writing; objects are recorded in encryptedObjects.
  [[nodiscard]] Status Encrypt(const PdfObjectPtr& obj, std::int64_t parentObjNum,
                               std::int64_t parentGenNum);

  [[nodiscard]] Status decodeEncryptStd(security::StdEncryptDict& d, const PdfObjectDictionary& ed) const;
  [[nodiscard]] Status decodeCryptFilter(security::crypt::FilterDict& cf, const PdfObjectDictionary& d) const;
  [[nodiscard]] Status loadCryptFilters(const PdfObjectDictionary& ed);
  std::unique_ptr<security::StdHandler> securityHandler() const;
  [[nodiscard]] Result<std::string> makeKey(const std::string& filter, std::int64_t objNum,
                                            std::int64_t genNum, std::string_view ekey) const;

  encryptDict encrypt;
  security::StdEncryptDict encryptStd;
  std::string id0;
  std::string encryptionKey;
  std::unordered_set<const PdfObject*> decryptedObjects;
  std::unordered_set<const PdfObject*> encryptedObjects;
  bool authenticated = false;
  std::map<std::string, security::crypt::FilterPtr> cryptFilters;
  std::string streamFilter = "Identity";
  std::string stringFilter = "Identity";
  std::unordered_set<std::int64_t> decryptedObjNum;

 private:
  enum class Way { kDecrypt, kEncrypt };
  [[nodiscard]] Status walk(Way way, const PdfObjectPtr& obj, std::int64_t parentObjNum,
                            std::int64_t parentGenNum);
  [[nodiscard]] Result<std::string> cryptBytes(Way way, std::string buf, const std::string& filter,
                                               std::string_view okey) const;
  std::string streamFilterOf(const PdfObjectStream& s) const;

  PdfParser* parser_;
};

}  // namespace doriziveze::core
