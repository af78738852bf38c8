// Object lookup by number and reference, object streams, the object cache, the encryption
// state, and the parser's diagnostic listings.
#include <fmt/format.h>

#include <algorithm>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/char_classes.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

namespace doriziveze::core {

using common::Log;
using common::Whence;

namespace {

// Object streams inside object streams (which the format forbids) nest at most this deep.
constexpr std::size_t kMaxObjectStreamNesting = 8;
// Lookups nest through stream lengths, object streams and repairs; past this the lookup fails.
constexpr int kMaxLookupDepth = 64;

// The cast to unsigned char matters: tolower is undefined for the negative values that bytes above
// 127 have where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Reads the version first, then the cross-reference data, and gives up on the first failure, so a
// returned parser has at least one entry to look up. Encryption is not examined here; that waits
// for IsEncrypted.
Result<std::unique_ptr<PdfParser>> NewParser(std::unique_ptr<common::ReadSeeker> source, const Limits& limits) {
  std::unique_ptr<PdfParser> parser(new PdfParser(std::move(source), limits));
  auto v = parser->parsePdfVersion();
  if (!v) {
    Log.Error("Unable to parse version: {}", v.error().message());
    return v.error();
  }
  parser->version_ = *v;
  auto trailer = parser->loadXrefs();
  if (!trailer) {
    Log.Debug("ERROR: Failed to load xref table! {}", trailer.error().message());
    return trailer.error();
  }
  parser->trailer_ = std::move(trailer).value();
  if (parser->xrefs_.ObjectMap.empty()) return Error("empty XREF table - Invalid");
  return parser;
}

// The ordinary entry point, with repairs of the cross-reference table allowed. The inObjStream
// flag is dropped because the wrapper has already used it to decide about decryption.
Result<PdfObjectPtr> PdfParser::LookupByNumber(std::int64_t objNumber) {
  auto r = lookupByNumberWrapper(objNumber, true);
  if (!r) return r.error();
  return r->obj;
}

// The object number alone selects the object; the generation in the reference plays no part.
Result<PdfObjectPtr> PdfParser::LookupByReference(const PdfObjectReference& ref) {
  Log.Trace("Looking up reference {}", ref);
  return LookupByNumber(ref.ObjectNumber);
}

// Surrounds the plain lookup with three things: failed decryptions are remembered, nesting is
// bounded, and the object is decrypted before it is handed out. Code that calls lookupByNumber
// directly gets none of them.
Result<LookupResult> PdfParser::lookupByNumberWrapper(std::int64_t objNumber, bool attemptRepairs) {
  if (auto f = failedDecryption_.find(objNumber); f != failedDecryption_.end()) return f->second;
  if (lookupDepth_ >= kMaxLookupDepth) return common::LimitError("nested object lookups");
  // Nothing may return between this line and the decrement, or the depth would creep up until
  // every lookup hit the limit.
  ++lookupDepth_;
  auto r = lookupByNumber(objNumber, attemptRepairs);
  --lookupDepth_;
  if (!r) return r.error();
  // Objects from an object stream are skipped, because the containing stream was decrypted as a
  // whole. Cache hits report inObjStream as false, so for them the crypter's own record prevents a
  // second decryption.
  if (!r->inObjStream && crypter_ && r->obj && !crypter_->isDecrypted(r->obj.get())) {
    if (auto st = crypter_->Decrypt(r->obj, 0, 0); !st) {
      // Remember the failure: the object stays cached, and must not be handed out as plain later.
      failedDecryption_.emplace(objNumber, st.error());
      return st.error();
    }
  }
  return r;
}

// Tries the cache, then the cross-reference entry, which leads either to a file offset or to an
// object stream. Each repair path retries with attemptRepairs false, which is what ends the
// recursion when the repaired table is no better.
Result<LookupResult> PdfParser::lookupByNumber(std::int64_t objNumber, bool attemptRepairs) {
  if (auto it = ObjCache.find(objNumber); it != ObjCache.end()) {
    Log.Trace("Returning cached object {}", objNumber);
    return LookupResult{it->second, false};
  }
  auto xit = xrefs_.ObjectMap.find(objNumber);
  if (xit == xrefs_.ObjectMap.end()) {
    Log.Trace("Unable to locate object in xrefs! - Returning null object");
    // A number without an entry is the null object, as PDF defines it for undefined references,
    // and not an error. It is not cached here.
    return LookupResult{MakeNull(), false};
  }
  // Taken by copy: parsing below can start nested lookups whose repairs replace the table, and an
  // iterator into it would then dangle.
  const XrefObject xref = xit->second;
  Log.Trace("Lookup obj number {}", objNumber);
  if (xref.XType == XrefTypeTableEntry) {
    Log.Trace("xrefobj obj num {}", xref.ObjectNumber);
    Log.Trace("xrefobj gen {}", xref.Generation);
    Log.Trace("xrefobj offset {}", xref.Offset);
    Result<PdfObjectPtr> obj = PdfObjectPtr();
    // Entries that share an offset share one parsed object. Only successful parses are kept, so a
    // failed offset is read again next time.
    if (auto known = byOffset_.find(xref.Offset); known != byOffset_.end()) {
      obj = known->second;
    } else {
      seekReader(xref.Offset);
      obj = ParseIndirectObject();
      if (obj) byOffset_[xref.Offset] = *obj;
    }
    if (!obj) {
      Log.Debug("ERROR Failed reading xref ({})", obj.error().message());
      // First repair path: nothing readable is at the offset. The whole table is replaced by one
      // rebuilt from the file, and the object is looked up once more; a second failure is returned
      // as it is.
      if (!attemptRepairs) return obj.error();
      Log.Debug("Attempting to repair xrefs (top down)");
      auto table = repairRebuildXrefsTopDown();
      if (!table) {
        Log.Debug("ERROR Failed repair ({})", table.error().message());
        return table.error();
      }
      xrefs_ = std::move(table).value();
      return lookupByNumber(objNumber, false);
    }
    if (attemptRepairs) {
      // Stays 0 when the parsed value is neither an indirect object nor a stream, so such a value
      // counts as a mismatch for any other number.
      std::int64_t realNum = 0;
      if (auto io = As<PdfIndirectObject>(*obj)) {
        realNum = io->ObjectNumber;
      } else if (auto so = As<PdfObjectStream>(*obj)) {
        realNum = so->ObjectNumber;
      }
      // Second repair path: the offset holds a readable object with another number. If entry 7
      // leads to object 9, the table is shifted or stale, and its other entries cannot be relied
      // on either. On the retry this check is off, so the object found is accepted whatever its
      // number.
      if (realNum != objNumber) {
        Log.Debug("Invalid xrefs: Rebuilding");
        // One rebuild by lookup per document: a table that is still wrong after it gives up.
        if (rebuildByLookupAttempted_) return Error("repair failed");
        if (auto st = rebuildXrefTable(); !st) return st.error();
        // Cached objects were filed under the numbers of the old table, so they must go before the
        // retry or they would be returned in place of the right ones.
        ObjCache.clear();
        return lookupByNumberWrapper(objNumber, false);
      }
    }
    Log.Trace("Returning obj");
    // Cached before the wrapper decrypts it. Decryption works on this same object, so later cache
    // hits see the plain content.
    ObjCache[objNumber] = *obj;
    return LookupResult{*obj, false};
  }
  if (xref.XType == XrefTypeObjectStream) {
    Log.Trace("xref from object stream!");
    Log.Trace(">Load via OS!");
    Log.Trace("Object stream available in object {}/{}", xref.OsObjNumber, xref.OsObjIndex);
    // Catches an object said to be contained in itself. Longer circles, through two or more
    // streams, are caught in lookupObjectViaOS.
    if (xref.OsObjNumber == objNumber) {
      Log.Debug("ERROR Circular reference!?!");
      return Error("xref circular reference");
    }
    // Tested up front because looking up a number without an entry succeeds with the null object,
    // which would hide the real cause.
    if (!xrefs_.ObjectMap.count(xref.OsObjNumber)) {
      Log.Debug("?? Belongs to a non-cross referenced object ...!");
      return Error("os belongs to a non cross referenced object");
    }
    auto optr = lookupObjectViaOS(xref.OsObjNumber, objNumber);
    if (!optr) {
      Log.Debug("ERROR Returning ERR ({})", optr.error().message());
      return optr.error();
    }
    Log.Trace("<Loaded via OS");
    ObjCache[objNumber] = *optr;
    // The content is already plain. Without this mark a later cache hit, which no longer knows
    // where the object came from, would be decrypted a second time and ruined.
    if (crypter_) crypter_->MarkDecrypted(optr->get());
    return LookupResult{*optr, true};
  }
  return Error("unknown xref type");
}

// Works in two stages: the first lookup in a stream decodes it and stores its offset table in
// objstms_, and later lookups start from that entry. The object is then parsed from the decoded
// bytes with the parser's own reader swapped out for the time being.
Result<PdfObjectPtr> PdfParser::lookupObjectViaOS(std::int64_t sobjNumber, std::int64_t objNum) {
  objectStream* os = nullptr;
  std::int64_t offset = 0;
  bool restore = false;
  // Every return after the file position has been noted must go through this, so that the position
  // is put back on errors too. Earlier returns leave restore false and nothing to undo.
  auto finish = [&](Result<PdfObjectPtr> r) -> Result<PdfObjectPtr> {
    if (restore) SetFileOffset(offset);
    return r;
  };

  if (auto it = objstms_.find(sobjNumber); it != objstms_.end()) {
    os = &it->second;
    offset = GetFileOffset();
    restore = true;
  } else {
    // A stream that is being loaded further up names itself, directly or through others.
    if (objStreamsLoading_.count(sobjNumber)) return Error("object stream cycle");
    if (objStreamsLoading_.size() >= kMaxObjectStreamNesting) return common::LimitError("nested object streams");
    // The number is registered just for the nested lookup and removed before its result is tested,
    // so a failure does not leave the stream marked as loading.
    objStreamsLoading_.insert(sobjNumber);
    auto soi = LookupByNumber(sobjNumber);
    objStreamsLoading_.erase(sobjNumber);
    if (!soi) {
      Log.Debug("Missing object stream with number {}", sobjNumber);
      return soi.error();
    }
    auto so = As<PdfObjectStream>(*soi);
    if (!so) return Error("invalid object stream");
    // Decoding bytes that are still encrypted would give garbage or a misleading filter error, so
    // this stops first.
    if (crypter_ && !crypter_->isDecrypted(so.get())) return Error("need to decrypt the stream");
    Log.Trace("so d: {}\n", *so->Dict);
    auto name = As<PdfObjectName>(so->Dict->Get("Type"));
    if (!name) {
      Log.Debug("ERROR: Object stream should always have a Type");
      return Error("object stream missing Type");
    }
    // Compared without regard to case, so a name such as "OBJSTM" is accepted as well.
    if (lower(name->val) != "objstm") {
      Log.Debug("ERROR: Object stream type shall always be ObjStm !");
      return Error("object stream type != ObjStm");
    }
    auto n = As<PdfObjectInteger>(so->Dict->Get("N"));
    if (!n) return Error("invalid N in stream dictionary");
    auto firstOffset = As<PdfObjectInteger>(so->Dict->Get("First"));
    if (!firstOffset) return Error("invalid First in stream dictionary");
    Log.Trace("type: {} number of objects: {}", name->val, n->val);
    auto ds = DecodeStream(*so);
    if (!ds) return ds.error();
    Log.Trace("Decoded: {} bytes", ds->size());
    offset = GetFileOffset();
    restore = true;

    objectStream fresh;
    fresh.N = n->val;
    fresh.ds = std::move(ds).value();
    auto src = common::MemoryReadSeeker::View(fresh.ds);
    BufferedReader bufReader(src.get());
    Log.Trace("Parsing offset map");
    // Each pair takes at least 4 bytes ("1 0 "), so a /N beyond that is no table this data holds.
    std::int64_t pairs = n->val < 0 ? 0 : n->val;
    // Bounds the loop by the data at hand before anything is read: 10 decoded bytes allow at most
    // 10 / 2 + 1 = 6 pairs, so a count of 7 is refused.
    if (pairs > static_cast<std::int64_t>(fresh.ds.size() / 2 + 1)) {
      return finish(Error("invalid object stream offset table"));
    }
    // Returns at the end of the data as well, leaving it to ParseNumber to report the missing
    // number.
    auto skipWhite = [&bufReader]() {
      for (;;) {
        auto pk = bufReader.Peek(1);
        if (!pk.status || !IsWhiteSpace(pk.bytes[0])) return;
        (void)bufReader.ReadByte();
      }
    };
    for (std::int64_t i = 0; i < pairs; ++i) {
      skipWhite();
      auto onum = ParseNumber(bufReader);
      if (!onum) return finish(onum.error());
      skipWhite();
      auto ooff = ParseNumber(bufReader);
      if (!ooff) return finish(ooff.error());
      auto on = As<PdfObjectInteger>(*onum);
      auto oo = As<PdfObjectInteger>(*ooff);
      if (!on || !oo) return finish(Error("invalid object stream offset table"));
      Log.Trace("obj {} offset {}", on->val, oo->val);
      std::int64_t at = 0;
      // Offsets in the table count from /First: with 20 there, an entry of 15 means byte 35. Both
      // numbers come from the file, so the sum is checked for overflow.
      if (__builtin_add_overflow(firstOffset->val, oo->val, &at)) {
        return finish(Error("invalid object stream offset table"));
      }
      // If a number is listed twice, the later pair wins.
      fresh.offsets[on->val] = at;
    }
    // Stored only once the whole table has been read. A damaged stream leaves no entry, and the
    // next lookup starts again from the beginning.
    os = &objstms_.emplace(sobjNumber, std::move(fresh)).first->second;
  }

  auto oit = os->offsets.find(objNum);
  if (oit == os->offsets.end()) {
    // The stream does not list the object: reading at offset 0 would give another object.
    return finish(Error(fmt::format("object {} not in object stream {}", objNum, sobjNumber)));
  }
  std::int64_t at = oit->second;
  Log.Trace("ACTUAL offset[{}] = {}", objNum, at);
  // A new view over the stored bytes; the one used for the table belonged to the data before it
  // was moved into the map.
  auto src = common::MemoryReadSeeker::View(os->ds);
  if (at >= 0) (void)src->Seek(at, Whence::Start);
  // Parse with the parser's own lexer over the decoded data, then put the file back.
  // The reader for object streams is kept between lookups: a fresh buffer per object cost
  // more than parsing the object.
  common::ReadSeeker* savedRs = rs_;
  if (!osReader_) osReader_ = std::make_unique<BufferedReader>(src.get());
  osReader_->Retarget(src.get(), at >= 0 ? at : 0);
  // From here parseObject reads the decoded data instead of the file. Both reader_ and rs_ have to
  // change together, and both are put back before the result is tested, so no error can leave the
  // parser on the wrong source.
  std::swap(reader_, osReader_);
  rs_ = src.get();
  auto obj = parseObject();
  rs_ = savedRs;
  std::swap(reader_, osReader_);
  // Detaches the kept reader from the view, which is destroyed when this function returns.
  osReader_->Retarget(nullptr, -1);
  if (!obj) {
    Log.Debug("ERROR Fail to read object ({})", obj.error().message());
    return finish(obj.error());
  }
  if (!*obj) return finish(Error("object cannot be null"));
  // Object streams hold bare values. Wrapping them with their number gives callers the same shape
  // as an object read from the file body.
  auto io = makeObject<PdfIndirectObject>();
  io->ObjectNumber = objNum;
  io->Inner = std::move(obj).value();
  return finish(PdfObjectPtr(io));
}

// The flag in the result tells whether the object came from the cache. Failed decryptions are
// tested first, because such an object is still in the cache in its encrypted form.
Result<std::pair<PdfObjectPtr, bool>> PdfParser::resolveReference(const PdfObjectReference& ref) {
  if (auto f = failedDecryption_.find(ref.ObjectNumber); f != failedDecryption_.end()) return f->second;
  if (auto it = ObjCache.find(ref.ObjectNumber); it != ObjCache.end()) return std::make_pair(it->second, true);
  auto obj = LookupByReference(ref);
  if (!obj) return obj.error();
  // This also caches the null object for numbers without an entry, which the lookup itself does
  // not do.
  ObjCache[ref.ObjectNumber] = *obj;
  return std::make_pair(*obj, false);
}

// Gives the value behind a reference; anything else comes back unchanged. Streams and null objects
// have no wrapper and are returned as found.
Result<PdfObjectPtr> PdfParser::Resolve(const PdfObjectPtr& obj) {
  auto ref = As<PdfObjectReference>(obj);
  if (!ref) return obj;
  // Callers may be in the middle of parsing, and the lookup can move the file position. It is
  // restored before the error test, so a failed lookup does not disturb them either.
  std::int64_t here = GetFileOffset();
  auto o = LookupByReference(*ref);
  SetFileOffset(here);
  if (!o) return o.error();
  if (auto io = As<PdfIndirectObject>(*o)) {
    // One level is followed and no more: a reference whose object is itself a reference is an
    // error, which also rules out endless chains.
    if (Is(io->Inner, PdfObjectKind::Reference)) return Error("multi depth trace pointer to pointer");
    return io->Inner;
  }
  return o;
}

// Besides answering, the first positive call creates the crypter, so it has to come before
// Decrypt. Later calls return at once. Until it has run, lookups hand out objects without
// decrypting them.
Result<bool> PdfParser::IsEncrypted() {
  if (crypter_) return true;
  if (!trailer_) return false;
  Log.Trace("Checking encryption dictionary!");
  PdfObjectPtr e = trailer_->Get("Encrypt");
  if (!e) return false;
  Log.Trace("Is encrypted!");
  std::shared_ptr<PdfObjectDictionary> dict;
  if (Is(e, PdfObjectKind::Null)) {
    Log.Debug("Encrypt is a null object. File should not be encrypted.");
    return false;
  } else if (auto ref = As<PdfObjectReference>(e)) {
    Log.Trace("0: Look up ref {}", *ref);
    // Runs while there is no crypter yet, so the encryption dictionary arrives as it stands in the
    // file.
    auto encObj = LookupByReference(*ref);
    if (!encObj) return encObj.error();
    auto io = As<PdfIndirectObject>(*encObj);
    if (!io) {
      Log.Debug("Encryption object not an indirect object");
      return ErrTypeError;
    }
    dict = As<PdfObjectDictionary>(io->Inner);
    if (!dict) return Error("trailer Encrypt object non dictionary");
  } else if (auto d = As<PdfObjectDictionary>(e)) {
    dict = d;
  } else {
    return Error(fmt::format("unsupported type: {}", "non-dictionary object"));
  }
  auto crypter = PdfCryptNewDecrypt(this, dict, trailer_);
  if (!crypter) return crypter.error();
  // Only /Encrypt is never decrypted here; the crypter decides about /Info.
  PdfObjectPtr enc = trailer_->Get("Encrypt");
  if (auto io = As<PdfIndirectObject>(enc)) {
    (*crypter)->MarkDecrypted(io.get());
    (*crypter)->MarkDecryptedObjNum(io->ObjectNumber);
  } else if (auto ref = As<PdfObjectReference>(enc)) {
    (*crypter)->MarkDecryptedObjNum(ref->ObjectNumber);
  }
  // From this assignment on, the lookup wrapper decrypts what it returns. The exemptions above had
  // to be recorded first.
  crypter_ = std::move(crypter).value();
  // The encryption dictionary itself was read before the crypter existed and is plain.
  if (auto ref = As<PdfObjectReference>(enc)) {
    // The dictionary's object is normally in the cache from the lookup above. Marking that very
    // object keeps the wrapper from decrypting it on the next request.
    if (auto it = ObjCache.find(ref->ObjectNumber); it != ObjCache.end()) crypter_->MarkDecrypted(it->second.get());
  }
  Log.Trace("Crypter object {}", "set");
  return true;
}

// Falls back to the empty password when the given one does not match, since many files open
// without one. False means that neither matched; an error means the check itself failed.
Result<bool> PdfParser::Decrypt(std::string_view password) {
  if (!crypter_) return Error("check encryption first");
  auto ok = crypter_->authenticate(password);
  if (!ok) return ok.error();
  if (*ok) return true;
  return crypter_->authenticate("");
}

// Without a crypter there is nothing to restrict, so full rights are reported whatever the
// password.
Result<AccessRights> PdfParser::CheckAccessRights(std::string_view password) {
  if (!crypter_) return AccessRights{true, kAllPermissions};
  return crypter_->checkAccessRights(password);
}

// Numbers come from the entries themselves and are sorted ascending. Entry 0 is included if the
// table has it, unlike in Inspect.
std::vector<std::int64_t> PdfParser::GetObjectNums() const {
  std::vector<std::int64_t> nums;
  nums.reserve(xrefs_.ObjectMap.size());
  for (const auto& [num, e] : xrefs_.ObjectMap) nums.push_back(e.ObjectNumber);
  std::sort(nums.begin(), nums.end());
  return nums;
}

// Looks up every object and counts them by type name. A failed lookup is counted and skipped, so
// one damaged object does not end the listing.
Result<std::map<std::string, int>> PdfParser::Inspect() {
  Log.Trace("--------INSPECT ----------");
  Log.Trace("Xref table:");
  std::map<std::string, int> objTypes;
  int objCount = 0, failedCount = 0;
  // The numbers are collected before the first lookup because a repair during the loop may replace
  // the table being walked.
  std::vector<std::int64_t> keys;
  for (const auto& [num, e] : xrefs_.ObjectMap) {
    if (e.ObjectNumber != 0) keys.push_back(e.ObjectNumber);
  }
  std::sort(keys.begin(), keys.end());
  for (std::int64_t k : keys) {
    Log.Trace("==========");
    Log.Trace("Looking up object number: {}", k);
    auto o = lookupByNumberWrapper(k, true);
    ++objCount;
    if (!o) {
      Log.Trace("ERROR: Fail to lookup obj {} ({})", k, o.error().message());
      ++failedCount;
      continue;
    }
    const PdfObjectPtr& obj = o->obj;
    if (auto io = As<PdfIndirectObject>(obj)) {
      Log.Trace("IND OOBJ {}: {}", k, *io);
      if (auto d = As<PdfObjectDictionary>(io->Inner)) {
        if (auto t = As<PdfObjectName>(d->Get("Type"))) {
          Log.Trace("---> Obj type: {}", t->val);
          objTypes[t->val]++;
        } else if (auto st = As<PdfObjectName>(d->Get("Subtype"))) {
          // /Subtype counts only where /Type is missing, so a dictionary adds at most one of the
          // two.
          Log.Trace("---> Obj subtype: {}", st->val);
          objTypes[st->val]++;
        }
        // Counted in addition to the type: a dictionary with /Type /Action and /S /JavaScript
        // raises both "Action" and "JavaScript" by one.
        if (auto s = As<PdfObjectName>(d->Get("S")); s && s->val == "JavaScript") objTypes["JavaScript"]++;
      }
    } else if (auto so = As<PdfObjectStream>(obj)) {
      if (so->Dict) {
        if (auto t = As<PdfObjectName>(so->Dict->Get("Type"))) {
          Log.Trace("--> Stream object type: {}", t->val);
          objTypes[t->val]++;
        }
      }
    } else {
      if (auto d = As<PdfObjectDictionary>(obj)) {
        if (auto t = As<PdfObjectName>(d->Get("Type"))) {
          Log.Trace("--- obj type {}", t->val);
          objTypes[t->val]++;
        }
      }
      Log.Trace("DIRECT OBJ {}: {}", k, obj ? obj->String() : "nil");
    }
  }
  Log.Trace("--------EOF INSPECT ----------");
  Log.Trace("=======");
  Log.Trace("Object count: {}", objCount);
  Log.Trace("Failed lookup: {}", failedCount);
  for (const auto& [name, cnt] : objTypes) Log.Trace("{}: {}", name, cnt);
  Log.Trace("=======");
  if (xrefs_.ObjectMap.empty()) {
    Log.Debug("ERROR: This document is invalid (xref table missing!)");
    return Error("invalid document (xref table missing)");
  }
  // Affects the log message alone; the returned counts are the same either way.
  if (auto f = objTypes.find("Font"); f != objTypes.end() && f->second > 1) {
    Log.Trace("This document is valid for extraction!");
  } else {
    Log.Trace("This document is probably scanned!");
  }
  return objTypes;
}

void PdfParser::printXrefTable(const XrefTable& table) const {
  // Tested once up front so that a large table is not walked when its lines would be discarded.
  if (!Log.IsLogLevel(common::LogLevelDebug)) return;
  Log.Debug("=X=X=X=");
  Log.Debug("Xref table:");
  int i = 0;
  for (const auto& [num, e] : table.ObjectMap) {
    Log.Debug("i+1: {} (obj num: {} gen: {}) -> {}", ++i, e.ObjectNumber, e.Generation, e.Offset);
  }
}

}  // namespace doriziveze::core
