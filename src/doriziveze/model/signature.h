// Signature dictionaries and their validation through handlers the caller supplies. The
// engine holds no cryptography of its own: a handler digests the signed byte ranges and
// judges the signature.
// Ownership: a signature field owns the record loaded for it; validation makes its own.
// Thread safety: as the reader; validation moves the read position of its byte source.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/core/pdf_object.h"
#include "doriziveze/model/errors.h"
#include "doriziveze/model/model.h"
#include "doriziveze/model/structures.h"

namespace doriziveze::model {

class PdfField;
class PdfSignature;

// The digest sink validation feeds with the signed bytes, in file order.
class Hasher {
 public:
  virtual ~Hasher() = default;
  [[nodiscard]] virtual Result<std::size_t> Write(common::ByteView p) = 0;
};

struct SignatureValidationResult {
  std::vector<std::string> Errors;
  bool IsSigned = false;
  bool IsVerified = false;
  bool IsTrusted = false;
  std::vector<PdfField*> Fields;  // non-owning; the reader's form owns them
  std::string Name;
  PdfDate Date;  // year 0 when the signature has no usable /M
  std::string Reason;
  std::string Location;
  std::string ContactInfo;
  std::optional<FixedZoneTime> GeneralizedTime;  // absent stands for the zero time

  // The report, one line each: name, date, reason, location, contact, fields, and the verdicts.
  std::string String() const;
};

class SignatureHandler {
 public:
  virtual ~SignatureHandler() = default;
  [[nodiscard]] virtual Status InitSignature(PdfSignature& sig) = 0;
  virtual bool IsApplicable(const PdfSignature& sig) = 0;
  [[nodiscard]] virtual Result<std::unique_ptr<Hasher>> NewDigest(const PdfSignature& sig) = 0;
  [[nodiscard]] virtual Status Sign(PdfSignature& sig, Hasher& digest) = 0;
  [[nodiscard]] virtual Result<SignatureValidationResult> Validate(const PdfSignature& sig, Hasher& digest) = 0;
};

class PdfSignature : public PdfModel {
 public:
  core::PdfObjectPtr GetContainingPdfObject() override { return container; }
  // Writing belongs to the writing side; the container is handed back as it is.
  core::PdfObjectPtr ToPdfObject() override { return container; }

  SignatureHandler* Handler = nullptr;  // non-owning
  std::shared_ptr<core::PdfIndirectObject> container;
  std::shared_ptr<core::PdfObjectName> Type, Filter, SubFilter;
  std::shared_ptr<core::PdfObjectString> Contents;
  core::PdfObjectPtr Cert;
  std::shared_ptr<core::PdfObjectArray> ByteRange, Reference, Changes;
  std::shared_ptr<core::PdfObjectString> Name, M, Location, Reason, ContactInfo;
  std::shared_ptr<core::PdfObjectInteger> R, V;
  std::shared_ptr<core::PdfObjectDictionary> PropBuild;
  std::shared_ptr<core::PdfObjectInteger> PropAuthTime;
  std::shared_ptr<core::PdfObjectName> PropAuthType;
};

}  // namespace doriziveze::model
