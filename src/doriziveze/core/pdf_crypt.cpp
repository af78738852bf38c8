/*
 * Turns a document's encryption dictionary into a crypter and uses that to decrypt or encrypt PDF
 * objects in place. PdfCryptNewDecrypt checks the dictionary and fills the crypt filters, the
 * password data and the first trailer ID. authenticate must then accept a password, which stores
 * the file key; until it does, Decrypt refuses to work. Decrypt and Encrypt share one pass, walk,
 * which derives a key per object with makeKey and sends the bytes of strings and streams through
 * cryptBytes. Sets of objects already handled keep indirect objects and streams from being
 * transformed twice.
 */
#include "doriziveze/core/pdf_crypt.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/type_name.h"

namespace doriziveze::core {
namespace {

using common::Log;
namespace crypt = security::crypt;

// The filter name that means the data are left as stored; walk tests for it and skips the crypt
// step.
constexpr const char* kIdentity = "Identity";
// Below V 4 there are no named filters, so the single RC4 filter is stored under this name and
// walk looks it up by the same one.
constexpr const char* kStdCF = "StdCF";
// An indirect object whose dictionary holds all of these is an encryption dictionary.
constexpr const char* encryptDictKeys[] = {"V", "R", "O", "U", "P"};

bool nameIs(const PdfObjectPtr& o, std::string_view name) {
  auto n = As<PdfObjectName>(o);
  return n && n->val == name;
}

// A string value's bytes, or no value.
std::optional<std::string> stringOf(const PdfObjectDictionary& d, std::string_view key) {
  auto s = As<PdfObjectString>(d.Get(key));
  if (!s) return std::nullopt;
  return s->val;
}

bool isXRefStream(const PdfObjectStream& s) { return s.Dict && nameIs(s.Dict->Get("Type"), "XRef"); }

}  // namespace

// The order of steps matters: /Length is read before /V, because NewFilterV2 and loadCryptFilters
// both use encrypt.Length. An error drops the half-built crypter, so the caller gets no partly
// filled filter table. The trailer may be null.
Result<std::shared_ptr<Crypter>> PdfCryptNewDecrypt(PdfParser* parser,
                                                   const std::shared_ptr<PdfObjectDictionary>& ed,
                                                   const std::shared_ptr<PdfObjectDictionary>& trailer) {
  auto crypter = std::make_shared<PdfCrypt>(parser);
  if (!ed) return Error("required crypt field Filter missing");

  auto filter = As<PdfObjectName>(ed->Get("Filter"));
  if (!filter) {
    Log.Debug("ERROR Crypt dictionary missing required Filter field!");
    return Error("required crypt field Filter missing");
  }
  if (filter->val != "Standard") {
    Log.Debug("ERROR Unsupported filter ({})", filter->val);
    return Error("unsupported Filter");
  }
  crypter->encrypt.Filter = filter->val;

  if (auto sub = stringOf(*ed, "SubFilter")) {
    crypter->encrypt.SubFilter = *sub;
    Log.Debug("Using subfilter {}", *sub);
  }

  const auto length = As<PdfObjectInteger>(ed->Get("Length"));
  if (length) {
    // The length counts bits and must make whole bytes: 128 passes as 16 bytes, 100 is refused.
    if (length->val % 8 != 0) {
      Log.Debug("ERROR Invalid encryption length");
      return Error("invalid encryption length");
    }
    crypter->encrypt.Length = length->val;
  }

  if (auto v = As<PdfObjectInteger>(ed->Get("V"))) {
    if (v->val == 1 || v->val == 2) {
      crypter->encrypt.V = static_cast<int>(v->val);
      crypter->cryptFilters[kStdCF] = crypt::NewFilterV2(crypter->encrypt.Length);
    } else if (v->val == 4 || v->val == 5) {
      crypter->encrypt.V = static_cast<int>(v->val);
      if (auto s = crypter->loadCryptFilters(*ed); !s) return s.error();
    } else {
      Log.Debug("ERROR Unsupported encryption algo V = {}", v->val);
      return Error("unsupported algorithm");
    }
  }

  // AESV2 fixes a 128-bit key; without /Length the 40-bit default would break every object.
  if (crypter->encrypt.V == 4 && !length) {
    // Both flags are needed: with nothing but Identity in the table, allAES stays true although no
    // AES filter exists. A mix of AESV2 and another method leaves the length alone.
    bool anyAES = false;
    bool allAES = true;
    for (const auto& [name, f] : crypter->cryptFilters) {
      if (name == kIdentity) continue;
      anyAES = anyAES || f->Name() == "AESV2";
      allAES = allAES && f->Name() == "AESV2";
    }
    if (anyAES && allAES) crypter->encrypt.Length = 128;
  }

  if (auto s = crypter->decodeEncryptStd(crypter->encryptStd, *ed); !s) return s.error();

  // The ID goes into the key derivation of revisions 2 to 4, so there a missing one is only logged
  // here and shows later as a password that does not match. Revisions 5 and 6 do not use it, see
  // securityHandler.
  auto ids = trailer ? As<PdfObjectArray>(trailer->Get("ID")) : nullptr;
  if (ids && ids->Len() >= 1) {
    auto first = As<PdfObjectString>(TraceToDirectObject(ids->Get(0)));
    if (!first) return Error("invalid trailer ID");
    crypter->id0 = first->val;
  } else {
    Log.Debug("Trailer ID array missing or invalid!");
  }
  return std::shared_ptr<Crypter>(crypter);
}

// Checks each entry before copying it, so the handlers can rely on the sizes of /O, /OE, /UE and
// /Perms. Revisions 5 and 6 need the extra entries /OE and /UE; revision 6 also needs /Perms.
Status PdfCrypt::decodeEncryptStd(security::StdEncryptDict& d, const PdfObjectDictionary& ed) const {
  auto r = As<PdfObjectInteger>(ed.Get("R"));
  if (!r) return Error("encrypt dictionary missing R");
  if (r->val < 2 || r->val > 6) return Error(fmt::format("invalid R ({})", r->val));
  d.R = static_cast<int>(r->val);
  const bool r56 = d.R >= 5;

  auto o = stringOf(ed, "O");
  if (!o) return Error("encrypt dictionary missing O");
  // 48 bytes are a 32-byte hash and two 8-byte salts. A longer value is accepted and kept whole,
  // while older revisions need exactly 32 bytes in /O.
  if (r56 && o->size() < 48) return Error(fmt::format("Length(O) < 48 ({})", o->size()));
  if (!r56 && o->size() != 32) return Error(fmt::format("Length(O) != 32 ({})", o->size()));
  d.O = *o;

  auto u = stringOf(ed, "U");
  if (!u) return Error("encrypt dictionary missing U");
  if (r56 && u->size() < 48) return Error(fmt::format("Length(U) < 48 ({})", u->size()));
  // Unlike /O, an odd length of /U is not an error below revision 5; the value is kept as it
  // stands.
  if (!r56 && u->size() != 32) Log.Debug("Warning: Length(U) != 32 ({})", u->size());
  d.U = *u;

  if (r56) {
    auto oe = stringOf(ed, "OE");
    if (!oe) return Error("encrypt dictionary missing OE");
    if (oe->size() != 32) return Error(fmt::format("Length(OE) != 32 ({})", oe->size()));
    d.OE = *oe;
    auto ue = stringOf(ed, "UE");
    if (!ue) return Error("encrypt dictionary missing UE");
    if (ue->size() != 32) return Error(fmt::format("Length(UE) != 32 ({})", ue->size()));
    d.UE = *ue;
  }

  auto p = As<PdfObjectInteger>(ed.Get("P"));
  if (!p) return Error("encrypt dictionary missing permissions attr");
  // /P is a 32-bit set of flags that files write as a signed or an unsigned number. The mask makes
  // both the same: -44 and 4294967252 each give 0xFFFFFFD4.
  d.P = security::Permissions{static_cast<std::uint32_t>(static_cast<std::uint64_t>(p->val) & 0xFFFFFFFFu)};

  if (d.R == 6) {
    auto perms = stringOf(ed, "Perms");
    if (!perms) return Error("encrypt dictionary missing Perms");
    if (perms->size() != 16) return Error(fmt::format("Length(Perms) != 16 ({})", perms->size()));
    d.Perms = *perms;
  }

  auto em = As<PdfObjectBool>(ed.Get("EncryptMetadata"));
  // Metadata counts as encrypted when the entry is absent or not a boolean.
  d.EncryptMetadata = em ? em->val : true;
  return {};
}

Status PdfCrypt::decodeCryptFilter(crypt::FilterDict& cf, const PdfObjectDictionary& d) const {
  if (auto t = As<PdfObjectName>(d.Get("Type")); t && t->val != "CryptFilter") {
    Log.Debug("Invalid CF dict type: {} (should be CryptFilter)", t->val);
  }
  auto cfm = As<PdfObjectName>(d.Get("CFM"));
  if (!cfm) return Error("unsupported crypt filter (None)");
  cf.CFM = cfm->val;
  auto ev = As<PdfObjectName>(d.Get("AuthEvent"));
  cf.AuthEvent = ev ? ev->val : "DocOpen";
  auto len = As<PdfObjectInteger>(d.Get("Length"));
  // 0 stands for "not given"; loadCryptFilters replaces it for V2 filters only.
  cf.Length = len ? len->val : 0;
  return {};
}

Status PdfCrypt::loadCryptFilters(const PdfObjectDictionary& ed) {
  cryptFilters.clear();
  auto cf = As<PdfObjectDictionary>(TraceToDirectObject(ed.Get("CF")));
  if (!cf) {
    Log.Debug("Invalid CF, type: {}", TypeName(ed.Get("CF")));
    return Error("invalid CF");
  }
  for (const std::string& name : cf->Keys()) {
    PdfObjectPtr v = cf->Get(name);
    if (auto ref = As<PdfObjectReference>(v)) {
      if (parser_ == nullptr) return Error("invalid CF");
      auto looked = parser_->LookupByReference(*ref);
      if (!looked) {
        Log.Debug("Error lookup up dictionary reference");
        return looked.error();
      }
      v = TraceToDirectObject(looked.value());
    }
    auto d = As<PdfObjectDictionary>(v);
    if (!d) {
      return Error(fmt::format("invalid dict in CF (name {}) - not a dictionary but {}", name, TypeName(v)));
    }
    // Identity is reserved: an entry of that name in the file must not turn "leave as stored" into
    // a real cipher.
    if (name == kIdentity) {
      Log.Debug("ERROR - Cannot overwrite the identity filter - Trying next");
      continue;
    }
    crypt::FilterDict fd;
    if (auto s = decodeCryptFilter(fd, *d); !s) return s;
    // /Length is optional in a crypt filter dictionary; an RC4 filter without one takes the
    // key length of the encryption dictionary.
    if (fd.CFM == "V2" && fd.Length == 0) fd.Length = encrypt.Length;
    auto f = crypt::NewFilter(fd);
    if (!f) return f.error();
    encrypt.CF[name] = fd;
    cryptFilters[name] = f.value();
  }
  // Added before /StrF and /StmF are checked, so that a file naming Identity there passes without
  // defining it in /CF.
  cryptFilters[kIdentity] = crypt::NewFilterIdentity();

  // Without /StrF strings stay as stored, and the same goes for streams without /StmF. A name that
  // is not in the table is an error here, so walk does not meet it later as an unknown filter.
  stringFilter = kIdentity;
  if (auto strf = As<PdfObjectName>(ed.Get("StrF"))) {
    if (cryptFilters.count(strf->val) == 0) {
      return Error(fmt::format("crypt filter for StrF not specified in CF dictionary ({})", strf->val));
    }
    stringFilter = strf->val;
  }
  streamFilter = kIdentity;
  if (auto stmf = As<PdfObjectName>(ed.Get("StmF"))) {
    if (cryptFilters.count(stmf->val) == 0) {
      return Error(fmt::format("crypt filter for StmF not specified in CF dictionary ({})", stmf->val));
    }
    streamFilter = stmf->val;
  }
  return {};
}

// Made anew for each call, so it uses the current id0 and encrypt.Length. Revision 5 shares the
// handler of revision 6.
std::unique_ptr<security::StdHandler> PdfCrypt::securityHandler() const {
  if (encryptStd.R < 5) return security::NewHandlerR4(id0, encrypt.Length);
  return security::NewHandlerR6();
}

Result<bool> PdfCrypt::authenticate(std::string_view password) {
  // Cleared first, so a wrong password after a right one makes Decrypt refuse again, even though
  // encryptionKey still holds the earlier key.
  authenticated = false;
  auto r = securityHandler()->Authenticate(encryptStd, password);
  if (!r) return r.error();
  // The permissions play no part: a /P of 0 grants nothing but the key still checks out.
  if (r->key.empty()) return false;
  authenticated = true;
  encryptionKey = std::move(r->key);
  return true;
}

// Tries a password without touching authenticated or encryptionKey, so asking about another
// password does not disturb a document already open. A password that fails gives false and no
// rights, not an error.
Result<AccessRights> PdfCrypt::checkAccessRights(std::string_view password) {
  auto r = securityHandler()->Authenticate(encryptStd, password);
  if (!r) return r.error();
  if (r->key.empty()) return AccessRights{false, 0};
  return AccessRights{true, r->perms.value};
}

Result<std::string> PdfCrypt::makeKey(const std::string& filter, std::int64_t objNum, std::int64_t genNum,
                                      std::string_view ekey) const {
  auto it = cryptFilters.find(filter);
  if (it == cryptFilters.end()) return Error(fmt::format("unknown crypt filter ({})", filter));
  // Both numbers are cut to 32 bits before the filter sees them.
  return it->second->MakeKey(static_cast<std::uint32_t>(objNum), static_cast<std::uint32_t>(genNum), ekey);
}

Result<std::string> PdfCrypt::cryptBytes(Way way, std::string buf, const std::string& filter,
                                         std::string_view okey) const {
  auto it = cryptFilters.find(filter);
  if (it == cryptFilters.end()) return Error(fmt::format("unknown crypt filter ({})", filter));
  return way == Way::kDecrypt ? it->second->DecryptBytes(std::move(buf), okey)
                              : it->second->EncryptBytes(std::move(buf), okey);
}

// Tells walk what to leave alone when decrypting. Null counts as done, and so does a
// cross-reference stream except in revision 5.
bool PdfCrypt::isDecrypted(const PdfObject* obj) const {
  if (obj == nullptr) return true;
  if (decryptedObjects.count(obj) != 0) return true;
  if (obj->Kind() == PdfObjectKind::Stream) {
    const auto* s = static_cast<const PdfObjectStream*>(obj);
    return encryptStd.R != 5 && isXRefStream(*s);
  }
  if (obj->Kind() == PdfObjectKind::IndirectObject) {
    const auto* io = static_cast<const PdfIndirectObject*>(obj);
    // Matched by number, not by address, so a fresh copy of the same object read again is also
    // left alone.
    if (decryptedObjNum.count(io->ObjectNumber) != 0) return true;
    // The encryption dictionary is stored in plain form; decrypting its /O and /U would ruin the
    // password data. It is known by having all five keys, and one missing key makes it an ordinary
    // object.
    if (auto d = As<PdfObjectDictionary>(io->Inner)) {
      for (const char* k : encryptDictKeys) {
        if (!d->Get(k)) return false;
      }
      return true;
    }
  }
  return false;
}

// Chooses the crypt filter for one stream: its own if /Crypt comes first in /Filter, otherwise the
// document's streamFilter. For example, /Filter [/Crypt /FlateDecode] with /DecodeParms [<</Name
// /Identity>> null] gives Identity, so the data are not decrypted.
std::string PdfCrypt::streamFilterOf(const PdfObjectStream& s) const {
  // /Filter may name Crypt alone as well as first in an array.
  PdfObjectPtr first = s.Get("Filter");
  if (auto filters = As<PdfObjectArray>(first)) first = filters->Len() > 0 ? TraceToDirectObject(filters->Get(0)) : nullptr;
  if (!nameIs(first, "Crypt")) return streamFilter;
  // The parameters of the first filter: the dictionary itself, or the first of an array of
  // them (one per filter, as the array of filters goes).
  PdfObjectPtr parms = s.Get("DecodeParms");
  if (auto each = As<PdfObjectArray>(parms)) parms = each->Len() > 0 ? TraceToDirectObject(each->Get(0)) : nullptr;
  if (auto dp = As<PdfObjectDictionary>(parms)) {
    if (auto n = As<PdfObjectName>(dp->Get("Name")); n && cryptFilters.count(n->val) != 0) return n->val;
  }
  // A Crypt filter with no name, or one missing from the table, means Identity and does not fall
  // back to streamFilter.
  return kIdentity;
}

Status PdfCrypt::Decrypt(const PdfObjectPtr& obj, std::int64_t parentObjNum, std::int64_t parentGenNum) {
  // Without the file key every object would come out as garbage marked as plain.
  if (!authenticated) return Error(ErrDecryptionUnavailable, "decryption before a password was authenticated");
  return walk(Way::kDecrypt, obj, parentObjNum, parentGenNum);
}

// Does not ask for authenticated as Decrypt does, so encryptionKey must be set before the call.
Status PdfCrypt::Encrypt(const PdfObjectPtr& obj, std::int64_t parentObjNum, std::int64_t parentGenNum) {
  return walk(Way::kEncrypt, obj, parentObjNum, parentGenNum);
}

// One pass over the object and everything it contains (never through references), with an
// explicit work list so that nesting in the file costs no stack.
Status PdfCrypt::walk(Way way, const PdfObjectPtr& root, std::int64_t rootObjNum, std::int64_t rootGenNum) {
  // The numbers travel with each value because a string's key depends on the object around it:
  // every string in an array inside object 12 0 is keyed with 12 and 0.
  struct Item {
    PdfObjectPtr obj;
    std::int64_t objNum, genNum;
  };
  auto& recorded = way == Way::kDecrypt ? decryptedObjects : encryptedObjects;
  // The tests differ by direction: encrypting looks only at encryptedObjects, so the encryption
  // dictionary is not recognised there and the caller must keep it out.
  auto done = [&](const PdfObject* o) {
    return way == Way::kDecrypt ? isDecrypted(o) : encryptedObjects.count(o) != 0;
  };
  // Covers this pass only. It ends cycles and keeps a string shared by two containers from being
  // transformed twice. Dictionaries, arrays and strings are not added to the lasting sets, so a
  // bare one must not be passed in again.
  std::unordered_set<const PdfObject*> visited;
  std::vector<Item> work{{root, rootObjNum, rootGenNum}};
  const bool v4 = encrypt.V >= 4;
  while (!work.empty()) {
    Item it = std::move(work.back());
    work.pop_back();
    const PdfObject* raw = it.obj.get();
    if (raw == nullptr || done(raw) || !visited.insert(raw).second) continue;

    switch (raw->Kind()) {
      case PdfObjectKind::IndirectObject: {
        auto io = std::static_pointer_cast<PdfIndirectObject>(it.obj);
        recorded.insert(raw);
        // From here down the object's own numbers replace those handed in by the caller.
        work.push_back({io->Inner, io->ObjectNumber, io->GenerationNumber});
        break;
      }
      case PdfObjectKind::Stream: {
        auto s = std::static_pointer_cast<PdfObjectStream>(it.obj);
        recorded.insert(raw);
        // Cross-reference streams are never encrypted (revision 5 files read them all the same).
        if (isXRefStream(*s) && (way == Way::kEncrypt || encryptStd.R != 5)) break;
        const std::string filter = v4 ? streamFilterOf(*s) : kStdCF;
        if (v4 && filter == kIdentity) break;
        auto okey = makeKey(filter, s->ObjectNumber, s->GenerationNumber, encryptionKey);
        if (!okey) return okey.error();
        auto out = cryptBytes(way, std::string(s->Stream.begin(), s->Stream.end()), filter, okey.value());
        // On failure the data stay as stored; the parser keeps the stream failed for later lookups.
        if (!out) return out.error();
        s->Stream.assign(out->begin(), out->end());
        if (s->Dict) {
          // The size can change: 48 bytes of AES data lose a 16-byte initial vector and 1 to 16
          // bytes of padding, leaving 16 to 31. A stale /Length would make later readers take the
          // wrong number of bytes.
          s->Dict->Set("Length", MakeInteger(static_cast<std::int64_t>(s->Stream.size())));
          work.push_back({s->Dict, s->ObjectNumber, s->GenerationNumber});
        }
        break;
      }
      case PdfObjectKind::Dictionary: {
        auto d = std::static_pointer_cast<PdfObjectDictionary>(it.obj);
        const bool isSig = nameIs(d->Get("Type"), "Sig");
        const auto& keys = d->Keys();
        // Pushed in reverse because the work list is taken from its end; the entries are then
        // handled in file order.
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
          // The signature value itself is never encrypted in a PDF file, so it must pass through
          // unchanged both ways.
          if (isSig && *k == "Contents") continue;
          if (*k == "Parent" || *k == "Prev" || *k == "Last") continue;
          work.push_back({d->Get(*k), it.objNum, it.genNum});
        }
        break;
      }
      case PdfObjectKind::Array: {
        auto a = std::static_pointer_cast<PdfObjectArray>(it.obj);
        for (auto e = a->vec.rbegin(); e != a->vec.rend(); ++e) work.push_back({*e, it.objNum, it.genNum});
        break;
      }
      case PdfObjectKind::String: {
        auto str = std::static_pointer_cast<PdfObjectString>(it.obj);
        const std::string filter = v4 ? stringFilter : kStdCF;
        if (v4 && filter == kIdentity) break;
        auto okey = makeKey(filter, it.objNum, it.genNum, encryptionKey);
        if (!okey) return okey.error();
        auto out = cryptBytes(way, str->val, filter, okey.value());
        if (!out) return out.error();
        str->val = std::move(out.value());
        break;
      }
      default:
        break;  // names, numbers, booleans, null; references are decrypted when looked up
    }
  }
  return {};
}

std::string PdfCrypt::String() const {
  std::string s = encrypt.Filter + " - ";
  const int v = encrypt.V;
  if (v == 0) {
    s += "Undocumented algorithm";
  } else if (v == 1) {
    s += "RC4: 40 bits";
  } else if (v == 2) {
    // V 1 prints a fixed 40 bits whatever /Length says; V 2 prints the length in use.
    s += fmt::format("RC4: {} bits", encrypt.Length);
  } else if (v == 3) {
    s += "Unpublished algorithm";
  } else if (v >= 4) {
    s += fmt::format("Stream filter: {} - String filter: {}", streamFilter, stringFilter);
    s += "; Crypt filters:";
    for (const auto& [name, f] : cryptFilters) s += fmt::format(" - {}: {} ({})", name, f->Name(), f->KeyLength());
  }
  s += " - " + encryptStd.P.GoString();
  return s;
}

}  // namespace doriziveze::core
