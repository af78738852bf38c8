// PdfParser reads the objects of one PDF document on demand from a seekable byte source: the
// header version, the cross-reference data (tables, streams, /XRefStm, the /Prev chain, with
// the repairs of damaged files), objects by number or reference, object streams, and the
// encryption state. One parser serves one document in the task that opened it.
//
// Ownership: the parser owns its source and every object it reads (its object store); the
// handles it gives stay usable while the parser lives, and the parser breaks the links
// between its containers when it is destroyed, so cycles made by deep resolution are freed.
// Thread safety: none; every read moves the parser's one position.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/common/limits.h"
#include "doriziveze/core/buffered_reader.h"
#include "doriziveze/core/crypter.h"
#include "doriziveze/core/pdf_object.h"

namespace doriziveze::core {

using common::Limits;

struct Version {
  int Major = 0;
  int Minor = 0;
  std::string String() const;
};

enum xrefType : int { XrefTypeTableEntry = 0, XrefTypeObjectStream = 1 };

struct XrefObject {
  xrefType XType = XrefTypeTableEntry;
  std::int64_t ObjectNumber = 0;
  std::int64_t Generation = 0;
  std::int64_t Offset = 0;       // file position of the object's header (table entries)
  std::int64_t OsObjNumber = 0;  // containing object stream (object-stream entries)
  std::int64_t OsObjIndex = 0;
};

struct XrefTable {
  std::unordered_map<std::int64_t, XrefObject> ObjectMap;
  std::vector<XrefObject> sortedObjects;  // entries with Offset > 0, by Offset; built on need
};

struct objectStream {
  std::int64_t N = 0;
  Bytes ds;
  std::unordered_map<std::int64_t, std::int64_t> offsets;  // object number -> offset in ds
};

// A lookup's object and whether it came from an object stream.
struct LookupResult {
  PdfObjectPtr obj;
  bool inObjStream = false;
};

class PdfParser;

// Opens a document: header version, cross-reference data, trailer. Encryption is not looked
// at (IsEncrypted does that).
[[nodiscard]] Result<std::unique_ptr<PdfParser>> NewParser(std::unique_ptr<common::ReadSeeker> source,
                                                           const Limits& limits = Limits::Default());
// A parser positioned at the start of the source that has read nothing: for the lexer's own
// tests and tools. Its table is empty, so it finds no objects by number.
std::unique_ptr<PdfParser> NewLexingParser(std::unique_ptr<common::ReadSeeker> source,
                                           const Limits& limits = Limits::Default());

// The object and generation numbers of the first object header "N G obj" in text.
[[nodiscard]] Result<std::tuple<std::int64_t, std::int64_t>> parseObjectNumberFromString(std::string_view text);

// Methods with lower-case names are the object layer's own steps, public for its tests and
// tools; the document model uses the capitalised ones.
class PdfParser {
 public:
  ~PdfParser();
  PdfParser(const PdfParser&) = delete;
  PdfParser& operator=(const PdfParser&) = delete;

  // Accessors.
  Version PdfVersion() const { return version_; }
  std::shared_ptr<Crypter> GetCrypter() const { return crypter_; }
  bool IsAuthenticated() const { return crypter_ && crypter_->Authenticated(); }
  std::shared_ptr<PdfObjectDictionary> GetTrailer() const { return trailer_; }
  const XrefTable& GetXrefTable() const { return xrefs_; }
  std::int64_t GetXrefOffset() const { return xrefOffset_; }
  std::optional<xrefType> GetXrefType() const { return xrefType_; }
  // Where the document starts in the source: 0, or the header's place when bytes come before
  // it (the parser's offsets then count from there).
  std::int64_t GetDocumentStart() const { return docStart_; }
  const Limits& limits() const { return limits_; }

  // Reading primitives.
  std::int64_t GetFileOffset();
  void SetFileOffset(std::int64_t offset);
  [[nodiscard]] Result<std::size_t> ReadAtLeast(std::uint8_t* p, std::size_t n);
  [[nodiscard]] Result<Bytes> ReadBytesAt(std::int64_t offset, std::size_t length);

  // Lexer and object parser.
  [[nodiscard]] Result<int> skipSpaces();
  [[nodiscard]] Status skipComments();
  [[nodiscard]] Result<std::string> readComment();
  [[nodiscard]] Result<std::string> readTextLine();
  [[nodiscard]] Result<std::string> parseName();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectString>> parseString();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectString>> parseHexString();
  [[nodiscard]] Result<bool> parseBool();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectNull>> parseNull();
  [[nodiscard]] Result<PdfObjectPtr> parseNumber();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectReference>> parseReference(std::string_view text);
  [[nodiscard]] Result<std::shared_ptr<PdfObjectArray>> parseArray();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectDictionary>> ParseDict();
  [[nodiscard]] Result<PdfObjectPtr> parseObject();
  // A PdfIndirectObject or a PdfObjectStream.
  [[nodiscard]] Result<PdfObjectPtr> ParseIndirectObject();
  [[nodiscard]] Result<PdfObjectPtr> traceStreamLength(const PdfObjectPtr& lengthObj);
  [[nodiscard]] Result<Version> parsePdfVersion();
  [[nodiscard]] Result<Version> seekPdfVersionTopDown();

  // Cross-reference loading and repair.
  [[nodiscard]] Result<std::shared_ptr<PdfObjectDictionary>> loadXrefs();
  [[nodiscard]] Status seekToEOFMarker(std::int64_t fileSize);
  [[nodiscard]] Result<std::shared_ptr<PdfObjectDictionary>> parseXref();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectDictionary>> parseXrefTable();
  [[nodiscard]] Result<std::shared_ptr<PdfObjectDictionary>> parseXrefStream(std::optional<std::int64_t> position);
  std::int64_t xrefNextObjectOffset(std::int64_t position);
  [[nodiscard]] Result<std::int64_t> repairLocateXref();
  [[nodiscard]] Status repairSeekXrefMarker();
  [[nodiscard]] Status rebuildXrefTable();
  [[nodiscard]] Result<XrefTable> repairRebuildXrefsTopDown();
  [[nodiscard]] Status mergeScannedXrefs();

  // Lookup.
  [[nodiscard]] Result<PdfObjectPtr> LookupByNumber(std::int64_t objNumber);
  [[nodiscard]] Result<PdfObjectPtr> LookupByReference(const PdfObjectReference& ref);
  // A non-reference unchanged; a reference looked up and unwrapped once. The position is
  // restored afterwards.
  [[nodiscard]] Result<PdfObjectPtr> Resolve(const PdfObjectPtr& obj);
  // (object, whether it came from the cache).
  [[nodiscard]] Result<std::pair<PdfObjectPtr, bool>> resolveReference(const PdfObjectReference& ref);
  [[nodiscard]] Result<LookupResult> lookupByNumberWrapper(std::int64_t objNumber, bool attemptRepairs);
  [[nodiscard]] Result<LookupResult> lookupByNumber(std::int64_t objNumber, bool attemptRepairs);
  [[nodiscard]] Result<PdfObjectPtr> lookupObjectViaOS(std::int64_t sobjNumber, std::int64_t objNum);

  // Encryption. IsEncrypted records only the trailer's /Encrypt entry as never to be
  // decrypted (the crypter decides about /Info).
  [[nodiscard]] Result<bool> IsEncrypted();
  [[nodiscard]] Result<bool> Decrypt(std::string_view password);
  [[nodiscard]] Result<AccessRights> CheckAccessRights(std::string_view password);

  std::vector<std::int64_t> GetObjectNums() const;
  [[nodiscard]] Result<std::map<std::string, int>> Inspect();
  void printXrefTable(const XrefTable& table) const;

  // The object cache.
  std::unordered_map<std::int64_t, PdfObjectPtr> ObjCache;

  // Makes an object owned by this parser's store (containers are registered so that their
  // links are broken when the parser goes).
  template <class T>
  std::shared_ptr<T> makeObject();
  // Counts decoded bytes against the document budget.
  [[nodiscard]] Status chargeDecodedBytes(std::uint64_t n);

  // Records a higher layer builds once per document from this parser's objects (the model's
  // shared colour spaces and functions); the parser only keeps them while it lives.
  struct Attachment {
    virtual ~Attachment() = default;
  };
  std::unique_ptr<Attachment> modelRecords;

 private:
  friend Result<std::unique_ptr<PdfParser>> NewParser(std::unique_ptr<common::ReadSeeker>, const Limits&);
  friend std::unique_ptr<PdfParser> NewLexingParser(std::unique_ptr<common::ReadSeeker>, const Limits&);
  PdfParser(std::unique_ptr<common::ReadSeeker> source, const Limits& limits);

  Result<PdfObjectPtr> parseObjectAt(int depth);
  Result<std::shared_ptr<PdfObjectArray>> parseArrayAt(int depth);
  Result<std::shared_ptr<PdfObjectDictionary>> parseDictAt(int depth);
  void resetReader();
  // Moves the reader to offset, reusing what its buffer already holds.
  void seekReader(std::int64_t offset);
  void registerContainer(const std::shared_ptr<PdfObject>& obj);
  [[nodiscard]] Status mergeEntry(const XrefObject& e, bool onlyIfAbsent);

  Version version_;
  std::unique_ptr<common::ReadSeeker> base_;  // the source as given
  common::ReadSeeker* rs_;                   // base_ or the offset view over it
  std::unique_ptr<common::ReadSeeker> offsetView_;
  std::int64_t docStart_ = 0;
  std::unique_ptr<BufferedReader> reader_;
  std::unique_ptr<BufferedReader> osReader_;  // reused for the objects of object streams
  std::int64_t fileSize_ = 0;
  XrefTable xrefs_;
  std::int64_t xrefOffset_ = 0;
  std::optional<xrefType> xrefType_;
  std::unordered_map<std::int64_t, objectStream> objstms_;
  std::shared_ptr<PdfObjectDictionary> trailer_;
  std::shared_ptr<Crypter> crypter_;
  bool repairsAttempted_ = false;
  std::unordered_set<std::int64_t> streamLengthReferenceLookupInProgress_;
  int lengthChainDepth_ = 0;
  std::unordered_set<std::int64_t> objStreamsLoading_;
  bool rebuildByLookupAttempted_ = false;
  int lookupDepth_ = 0;
  std::unordered_map<std::int64_t, Error> failedDecryption_;
  // Objects already read, by file offset: many entries may name one offset, and reading a
  // large object again for each of them would cost the file size times the entry count.
  std::unordered_map<std::int64_t, PdfObjectPtr> byOffset_;
  std::uint64_t decodedBytes_ = 0;
  Limits limits_;
  std::vector<std::weak_ptr<PdfObject>> store_;
  std::size_t storeCompactAt_ = 4096;
};

template <class T>
std::shared_ptr<T> PdfParser::makeObject() {
  auto obj = std::make_shared<T>();
  if constexpr (std::is_same_v<T, PdfObjectDictionary> || std::is_same_v<T, PdfObjectArray> ||
                std::is_same_v<T, PdfIndirectObject> || std::is_same_v<T, PdfObjectStream>) {
    registerContainer(obj);
  }
  return obj;
}

}  // namespace doriziveze::core
