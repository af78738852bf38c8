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
#include <string_view>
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
  // Sets every value the record holds into the container's dictionary (keys it does not hold
  // stay) and returns the container.
  core::PdfObjectPtr ToPdfObject() override;

  // New literal strings of the text's bytes.
  void SetName(std::string_view name);
  void SetReason(std::string_view reason);
  void SetLocation(std::string_view location);
  // M as date formatted by format, a strftime(3) pattern; an empty format gives
  // "D:YYYYMMDDHHmmSS+HH'mm'" with the date's offset.
  void SetDate(const FixedZoneTime& date, std::string_view format);
  // The handler's InitSignature; "signature handler cannot be nil" without one.
  [[nodiscard]] Status Initialize();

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

// A signature dictionary of the signing side: the dictionary, with the handler, the signature
// and the offsets of the /Contents and /ByteRange values in the file being written.
class pdfSignDictionary {
 public:
  std::shared_ptr<core::PdfObjectDictionary> dict = core::MakeDict();
  SignatureHandler* handler = nullptr;  // non-owning
  PdfSignature* signature = nullptr;    // non-owning
  std::int64_t fileOffset = 0;
  int contentsOffsetStart = 0;
  int contentsOffsetEnd = 0;
  int byteRangeOffsetStart = 0;
  int byteRangeOffsetEnd = 0;
};

}  // namespace doriziveze::model
