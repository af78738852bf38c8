// Stand-in for the standard security handler until the encryption code is linked in instead:
// an encrypted document opens and says it is encrypted, and nothing it holds is handed out as
// if it were plain.
#include <unordered_set>

#include "doriziveze/core/crypter.h"

namespace doriziveze::core {

namespace {

class PendingCrypter final : public Crypter {
 public:
  bool isDecrypted(const PdfObject* obj) const override { return marked_.count(obj) != 0; }
  Status Decrypt(const PdfObjectPtr& obj, std::int64_t, std::int64_t) override {
    if (auto io = As<PdfIndirectObject>(obj); io && numbers_.count(io->ObjectNumber)) return {};
    return ErrDecryptionUnavailable;
  }
  void MarkDecrypted(const PdfObject* obj) override { marked_.insert(obj); }
  void MarkDecryptedObjNum(std::int64_t n) override { numbers_.insert(n); }
  Result<bool> authenticate(std::string_view) override { return ErrDecryptionUnavailable; }
  Result<AccessRights> checkAccessRights(std::string_view) override { return ErrDecryptionUnavailable; }
  bool Authenticated() const override { return false; }
  std::string String() const override { return "encryption (not supported in this build)"; }

 private:
  std::unordered_set<const PdfObject*> marked_;
  std::unordered_set<std::int64_t> numbers_;
};

}  // namespace

Result<std::shared_ptr<Crypter>> PdfCryptNewDecrypt(PdfParser*, const std::shared_ptr<PdfObjectDictionary>&,
                                                   const std::shared_ptr<PdfObjectDictionary>&) {
  return std::shared_ptr<Crypter>(std::make_shared<PendingCrypter>());
}

}  // namespace doriziveze::core
