/*
 * Loads signature dictionaries into PdfSignature records and checks the signatures of a document's
 * form fields through handlers the caller supplies. ValidateSignatures first collects the signed
 * fields, building a fresh record for each and pairing it with a handler, and only then starts
 * digesting. For each collected signature it gets a digest from the handler, feeds it the bytes
 * named by ByteRange and passes the filled digest back to the handler for the verdict. Problems
 * with a single signature's digest, ranges or date become texts in that signature's result, while
 * load, other read and handler validation errors end the whole call. String() turns a finished
 * result into a text report.
 */
#include "doriziveze/model/signature.h"

#include <fmt/format.h>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/logger.h"
#include "doriziveze/model/form.h"
#include "doriziveze/model/reader.h"

namespace doriziveze::model {

using common::Log;
using namespace core;

// Filter and Contents must be present with the right type or loading fails; the other entries are
// optional and stay null when absent or of another type.
Result<std::shared_ptr<PdfSignature>> PdfReader::newPdfSignatureFromIndirect(const std::shared_ptr<PdfIndirectObject>& container) {
  auto d = container ? As<PdfObjectDictionary>(container->Inner) : nullptr;
  if (!d) {
    Log.Debug("ERROR: Signature container not containing a dictionary");
    return Error(ErrTypeCheck);
  }
  auto sig = std::make_shared<PdfSignature>();
  sig->container = container;
  // Follows a reference to the object behind it, so the casts below work whether an entry is
  // direct or indirect.
  auto get = [&](const char* key) { return TraceToDirectObject(d->Get(key)); };
  sig->Type = As<PdfObjectName>(get("Type"));
  sig->Filter = As<PdfObjectName>(get("Filter"));
  if (!sig->Filter) {
    Log.Error("ERROR: Signature Filter attribute invalid or missing");
    return Error(ErrInvalidAttribute);
  }
  sig->SubFilter = As<PdfObjectName>(get("SubFilter"));
  sig->Contents = As<PdfObjectString>(get("Contents"));
  if (!sig->Contents) {
    Log.Error("ERROR: Signature contents missing");
    return Error(ErrInvalidAttribute);
  }
  // Kept as stored, without following a reference or casting, because the field accepts an object
  // of any type.
  sig->Cert = d->Get("Cert");
  sig->ByteRange = As<PdfObjectArray>(get("ByteRange"));
  sig->Reference = As<PdfObjectArray>(get("Reference"));
  sig->Changes = As<PdfObjectArray>(get("Changes"));
  sig->Name = As<PdfObjectString>(get("Name"));
  sig->M = As<PdfObjectString>(get("M"));
  sig->Location = As<PdfObjectString>(get("Location"));
  sig->Reason = As<PdfObjectString>(get("Reason"));
  sig->ContactInfo = As<PdfObjectString>(get("ContactInfo"));
  sig->R = As<PdfObjectInteger>(get("R"));
  sig->V = As<PdfObjectInteger>(get("V"));
  sig->PropBuild = As<PdfObjectDictionary>(get("Prop_Build"));
  sig->PropAuthTime = As<PdfObjectInteger>(get("Prop_AuthTime"));
  sig->PropAuthType = As<PdfObjectName>(get("Prop_AuthType"));
  return sig;
}

namespace {

// A null string becomes empty text, which String() reports as not specified for the reason,
// location and contact.
std::string decoded(const std::shared_ptr<PdfObjectString>& s) { return s ? s->Decoded() : std::string(); }

std::string timeText(const FixedZoneTime& t) {
  const std::int64_t off = t.OffsetSeconds;
  // The sign is printed separately, so hours and minutes come from the magnitude: an offset of
  // -12600 seconds gives 12600 / 3600 = 3 and 1800 / 60 = 30, printed as -0330.
  const std::int64_t a = off < 0 ? -off : off;
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d} {}{:02d}{:02d} {}", t.Year, t.Month, t.Day, t.Hour,
                     t.Minute, t.Second, off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60, t.ZoneName);
}

}  // namespace

std::string SignatureValidationResult::String() const {
  std::string s;
  s += "Name: " + Name + "\n";
  // A year of zero or less stands for a missing date.
  s += Date.year <= 0 ? std::string("Date not specified\n") : "Date: " + timeText(Date.ToTime()) + "\n";
  s += Reason.empty() ? std::string("No reason specified\n") : "Reason: " + Reason + "\n";
  s += Location.empty() ? std::string("Location not specified\n") : "Location: " + Location + "\n";
  s += ContactInfo.empty() ? std::string("Contact info not specified\n") : "Contact Info: " + ContactInfo + "\n";
  s += fmt::format("Fields: {}\n", Fields.size());
  s += IsSigned ? "Signed: Document is signed\n" : "Signed: Not signed\n";
  s += IsVerified ? "Signature validation: Is valid\n" : "Signature validation: Is invalid\n";
  s += IsTrusted ? "Trusted: Certificate is trusted\n" : "Trusted: Untrusted certificate\n";
  if (GeneralizedTime) s += "GeneralizedTime: " + timeText(*GeneralizedTime) + "\n";
  return s;
}

Result<std::vector<SignatureValidationResult>> PdfReader::ValidateSignatures(const std::vector<SignatureHandler*>& handlers) {
  std::vector<SignatureValidationResult> results;
  // A document without form fields gives an empty list, not an error.
  if (!AcroForm || !AcroForm->Fields) return results;
  // The record is shared so that it lives through the second pass; the field and the handler are
  // borrowed.
  struct Collected {
    std::shared_ptr<PdfSignature> sig;
    PdfField* field;
    SignatureHandler* handler;
  };
  std::vector<Collected> collected;
  for (PdfField* f : AcroForm->AllFields()) {
    if (!f->V) continue;
    auto d = As<PdfObjectDictionary>(TraceToDirectObject(f->V));
    if (!d) continue;
    auto type = As<PdfObjectName>(TraceToDirectObject(d->Get("Type")));
    if (!type || type->val != "Sig") continue;
    // The record keeps the indirect object as its container, so a signature dictionary written
    // directly into the field ends the call with a type error.
    auto ind = As<PdfIndirectObject>(ResolveReference(f->V));
    if (!ind) {
      Log.Debug("ERROR: Signature container is nil");
      return Error(ErrTypeCheck);
    }
    auto sig = newPdfSignatureFromIndirect(ind);
    if (!sig) return sig.error();
    SignatureHandler* handler = nullptr;
    // The first applicable handler wins, so the order of the caller's list matters. Null entries
    // are skipped, and with no match the handler stays null and is reported in the second pass.
    for (auto* h : handlers) {
      if (h && h->IsApplicable(**sig)) {
        handler = h;
        break;
      }
    }
    collected.push_back({*sig, f, handler});
  }

  // The parser's offsets count from the header; the ranges count from the file's first byte.
  const std::int64_t start = parser->GetDocumentStart();
  for (const auto& c : collected) {
    // The result used when the handler never reaches a verdict: signed, not verified, with the
    // cause in Errors.
    SignatureValidationResult def;
    def.IsSigned = true;
    def.Fields = {c.field};
    if (!c.handler) {
      def.Errors.push_back("handler not set");
      results.push_back(std::move(def));
      continue;
    }
    auto digest = c.handler->NewDigest(*c.sig);
    if (!digest) {
      def.Errors.push_back("digest error");
      def.Errors.push_back(digest.error().message());
      results.push_back(std::move(def));
      continue;
    }
    if (!c.sig->ByteRange) {
      def.Errors.push_back("ByteRange not set");
      results.push_back(std::move(def));
      continue;
    }
    // Pairs of (offset, length) from the file's first byte; a negative one, or one reaching
    // past the end, cannot be served and is reported rather than read.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    bool outOfRange = false;
    const auto& br = c.sig->ByteRange->Elements();
    // Four numbers 0 100 200 50 become the pairs (0, 100) and (200, 50). In an array of odd length
    // the last offset gets length 0, which keeps the read of i + 1 inside the array.
    for (std::size_t i = 0; i < br.size(); i += 2) {
      auto off = GetNumberAsInt64(br[i]);
      std::int64_t offset = off ? *off : 0;
      std::int64_t length = i + 1 < br.size() ? GetIntVal(br[i + 1]).first : 0;
      if (offset < 0 || length < 0) outOfRange = true;
      ranges.emplace_back(offset, length);
    }
    bool readPastEnd = false;
    for (const auto& [offset, length] : ranges) {
      // One negative number anywhere rejects the full set before the first byte is read.
      if (outOfRange) break;
      // With the header at byte 20 of the file, a range offset of 120 is read at parser offset
      // 100.
      std::int64_t at = offset - start;
      std::int64_t left = length;
      if (left == 0) {
        auto sk = parser->ReadBytesAt(at, 0);
        if (!sk) return sk.error();
      }
      while (left > 0) {
        // Reads at most 65536 bytes at a time, so a large range is never held in memory whole:
        // 150000 bytes go as 65536, 65536 and 18928.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 16));
        auto bytes = parser->ReadBytesAt(at, chunk);
        if (!bytes) {
          // Running out of file is a property of this signature's ranges, so it is recorded in its
          // result; other read errors end the call.
          if (common::Is(bytes.error(), common::ErrEOF)) {
            readPastEnd = true;
            break;
          }
          return bytes.error();
        }
        (void)(*digest)->Write(common::ByteView(bytes->data(), bytes->size()));
        at += static_cast<std::int64_t>(chunk);
        left -= static_cast<std::int64_t>(chunk);
      }
      if (readPastEnd) break;
    }
    // The digest may already hold part of the data here, so it is dropped without being shown to
    // the handler.
    if (outOfRange || readPastEnd) {
      def.Errors.push_back("ByteRange out of range");
      results.push_back(std::move(def));
      continue;
    }
    auto res = c.handler->Validate(*c.sig, **digest);
    // An error from the handler discards the results gathered so far; a handler that only wants to
    // reject a signature has to say so in its result.
    if (!res) return res.error();
    SignatureValidationResult r = std::move(*res);
    // The verdict flags and Errors stay as the handler set them, while the descriptive texts and
    // Fields are overwritten from the dictionary.
    r.Name = decoded(c.sig->Name);
    r.Reason = decoded(c.sig->Reason);
    if (c.sig->M) {
      auto date = NewPdfDate(c.sig->M->Str());
      if (date) {
        r.Date = *date;
      } else {
        // An unreadable date adds a message but leaves the handler's verdict unchanged.
        r.Errors.push_back(date.error().message());
      }
    }
    r.ContactInfo = decoded(c.sig->ContactInfo);
    r.Location = decoded(c.sig->Location);
    r.Fields = {c.field};
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace doriziveze::model
