// The value model of the PDF engine: every value read from a file or built by the engine is a
// PdfObject of one of eleven kinds, handled through std::shared_ptr (a handle to a shared,
// mutable object: every holder sees in-place changes).
//
// Ownership: objects a parser reads belong to that parser's object store; the parser breaks
// every link between containers when it is destroyed (deep resolution makes cycles such as
// page -> /Parent -> /Kids -> page), so holders may keep handles past the parser, but the
// containers are empty then and references no longer resolve. Built objects belong to the
// caller of the builder. Releasing a container never recurses: the containers it held last
// are released one after the other, so a chain or nesting of any length costs no stack.
// Thread safety: an object graph is used by one task at a time.
// Absent values are null handles. Accessors never fail and never log; `Get` never resolves.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "doriziveze/common/byte_view.h"
#include "doriziveze/common/result.h"
#include "doriziveze/core/errors.h"

namespace doriziveze::core {

using common::Bytes;
using common::ByteView;

class PdfParser;
class StreamEncoder;

enum class PdfObjectKind : std::uint8_t {
  Bool, Integer, Float, String, Name, Array, Dictionary, Null, Reference, IndirectObject, Stream,
  // Implementers outside this layer (inline images, signature dictionaries): every kind test fails.
  Foreign,
};

class PdfObject {
 public:
  virtual ~PdfObject() = default;
  PdfObject(const PdfObject&) = delete;
  PdfObject& operator=(const PdfObject&) = delete;

  // A debug text.
  virtual std::string String() const = 0;
  // The object in PDF syntax.
  virtual std::string WriteString() const = 0;

  PdfObjectKind Kind() const { return kind_; }

 protected:
  explicit PdfObject(PdfObjectKind kind) : kind_(kind) {}

 private:
  PdfObjectKind kind_;
};

using PdfObjectPtr = std::shared_ptr<PdfObject>;

class PdfObjectBool final : public PdfObject {
 public:
  explicit PdfObjectBool(bool v) : PdfObject(PdfObjectKind::Bool), val(v) {}
  std::string String() const override;
  std::string WriteString() const override;
  bool val;
};

class PdfObjectInteger final : public PdfObject {
 public:
  explicit PdfObjectInteger(std::int64_t v) : PdfObject(PdfObjectKind::Integer), val(v) {}
  std::string String() const override;
  std::string WriteString() const override;
  std::int64_t val;
};

class PdfObjectFloat final : public PdfObject {
 public:
  explicit PdfObjectFloat(double v) : PdfObject(PdfObjectKind::Float), val(v) {}
  std::string String() const override;
  std::string WriteString() const override;
  double val;
};

class PdfObjectString final : public PdfObject {
 public:
  PdfObjectString(std::string v, bool hex) : PdfObject(PdfObjectKind::String), val(std::move(v)), isHex(hex) {}
  std::string String() const override { return val; }
  std::string WriteString() const override;
  // The raw bytes as text.
  const std::string& Str() const { return val; }
  // A copy of the raw bytes.
  Bytes GetBytes() const { return Bytes(val.begin(), val.end()); }
  // The string as Unicode text (UTF-8): UTF-16BE after FE FF, PDFDocEncoding otherwise.
  std::string Decoded() const;
  bool IsHexadecimal() const { return isHex; }

  std::string val;
  bool isHex;
};

class PdfObjectName final : public PdfObject {
 public:
  explicit PdfObjectName(std::string v) : PdfObject(PdfObjectKind::Name), val(std::move(v)) {}
  std::string String() const override { return val; }
  std::string WriteString() const override;
  std::string val;
};

class PdfObjectNull final : public PdfObject {
 public:
  PdfObjectNull() : PdfObject(PdfObjectKind::Null) {}
  std::string String() const override { return "null"; }
  std::string WriteString() const override { return "null"; }
};

class PdfObjectArray final : public PdfObject {
 public:
  PdfObjectArray() : PdfObject(PdfObjectKind::Array) {}
  ~PdfObjectArray() override;
  std::string String() const override;
  std::string WriteString() const override;

  // The element list itself.
  std::vector<PdfObjectPtr>& Elements() { return vec; }
  const std::vector<PdfObjectPtr>& Elements() const { return vec; }
  std::int64_t Len() const { return static_cast<std::int64_t>(vec.size()); }
  // Element i, or absent outside 0..Len-1.
  PdfObjectPtr Get(std::int64_t i) const;
  // Replaces element i; "outside bounds" outside 0..Len-1 (nothing changes then).
  [[nodiscard]] Status Set(std::int64_t i, PdfObjectPtr obj);
  // Appends in order; absent objects are skipped (an element is never absent).
  void Append(PdfObjectPtr obj);
  void Append(std::initializer_list<PdfObjectPtr> objs);
  void Clear() { vec.clear(); }

  // Every element directly a real or integer (no resolution), else ErrTypeError.
  [[nodiscard]] Result<std::vector<double>> ToFloat64Array() const;
  // Every element directly an integer, else ErrTypeError.
  [[nodiscard]] Result<std::vector<std::int64_t>> ToIntegerArray() const;
  [[nodiscard]] Result<std::vector<std::int64_t>> ToInt64Slice() const { return ToIntegerArray(); }
  // Every element traced to a real or integer, else "array element not a number".
  [[nodiscard]] Result<std::vector<double>> GetAsFloat64Slice() const;

  std::vector<PdfObjectPtr> vec;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class PdfObjectDictionary final : public PdfObject {
 public:
  PdfObjectDictionary() : PdfObject(PdfObjectKind::Dictionary) {}
  ~PdfObjectDictionary() override;
  std::string String() const override;
  std::string WriteString() const override;

  // The value stored under key, or absent; no resolution.
  PdfObjectPtr Get(std::string_view key) const;
  // (raw text, true) when the value is directly a string; otherwise ("", false).
  std::pair<std::string, bool> GetString(std::string_view key) const;
  // Stores val; a new key goes to the end of Keys(), an existing key keeps its place.
  // An absent val stores nothing.
  void Set(std::string_view key, PdfObjectPtr val);
  // Set only when val is present and one of the eleven kinds.
  void SetIfNotNil(std::string_view key, PdfObjectPtr val);
  // The key list itself, in insertion order.
  const std::vector<std::string>& Keys() const { return keys; }
  void Remove(std::string_view key);
  // Empties the entries; the parser stays.
  void Clear();
  // Set of every entry of another, in another's key order; an absent another changes nothing.
  PdfObjectDictionary& Merge(const std::shared_ptr<PdfObjectDictionary>& another);
  std::size_t Size() const { return keys.size(); }

  std::unordered_map<std::string, PdfObjectPtr, StringHash, std::equal_to<>> dict;
  std::vector<std::string> keys;
  PdfParser* parser = nullptr;  // the parser that read it; never consulted here
};

// The reference part of references, indirect objects and streams.
struct PdfReferenceFields {
  PdfParser* parser = nullptr;
  std::int64_t ObjectNumber = 0;
  std::int64_t GenerationNumber = 0;

  PdfParser* GetParser() const { return parser; }
  // The object these numbers name, never absent and never failing (a new null instead).
  PdfObjectPtr Resolve() const;
};

class PdfObjectReference final : public PdfObject, public PdfReferenceFields {
 public:
  PdfObjectReference() : PdfObject(PdfObjectKind::Reference) {}
  PdfObjectReference(PdfParser* p, std::int64_t num, std::int64_t gen) : PdfObject(PdfObjectKind::Reference) {
    parser = p;
    ObjectNumber = num;
    GenerationNumber = gen;
  }
  std::string String() const override;
  std::string WriteString() const override;
};

class PdfIndirectObject final : public PdfObject, public PdfReferenceFields {
 public:
  PdfIndirectObject() : PdfObject(PdfObjectKind::IndirectObject) {}
  ~PdfIndirectObject() override;
  std::string String() const override;
  std::string WriteString() const override;
  PdfObjectPtr Inner;  // the body between obj and endobj
};

class PdfObjectStream final : public PdfObject, public PdfReferenceFields {
 public:
  PdfObjectStream() : PdfObject(PdfObjectKind::Stream) {}
  ~PdfObjectStream() override;
  std::string String() const override;
  std::string WriteString() const override;

  // The dictionary operations of the stream's dictionary. REQUIRES: Dict is present.
  PdfObjectPtr Get(std::string_view key) const { return Dict->Get(key); }
  void Set(std::string_view key, PdfObjectPtr val) { Dict->Set(key, std::move(val)); }
  void SetIfNotNil(std::string_view key, PdfObjectPtr val) { Dict->SetIfNotNil(key, std::move(val)); }
  const std::vector<std::string>& Keys() const { return Dict->Keys(); }
  void Remove(std::string_view key) { Dict->Remove(key); }
  std::pair<std::string, bool> GetString(std::string_view key) const { return Dict->GetString(key); }

  std::shared_ptr<PdfObjectDictionary> Dict;
  Bytes Stream;  // raw, still encoded, already cut to /Length
};

// Builders: each gives a new object.
std::shared_ptr<PdfObjectBool> MakeBool(bool v);
std::shared_ptr<PdfObjectInteger> MakeInteger(std::int64_t v);
std::shared_ptr<PdfObjectFloat> MakeFloat(double v);
std::shared_ptr<PdfObjectName> MakeName(std::string_view s);
std::shared_ptr<PdfObjectString> MakeString(std::string_view s);
std::shared_ptr<PdfObjectString> MakeHexString(std::string_view s);
// utf16BE: FE FF and UTF-16BE, hex form; else PDFDocEncoding (unmapped code points dropped).
std::shared_ptr<PdfObjectString> MakeEncodedString(std::string_view s, bool utf16BE);
std::shared_ptr<PdfObjectNull> MakeNull();
std::shared_ptr<PdfObjectArray> MakeArray(std::initializer_list<PdfObjectPtr> objs = {});
std::shared_ptr<PdfObjectArray> MakeArrayFromFloats(const std::vector<double>& vals);
std::shared_ptr<PdfObjectDictionary> MakeDict();
std::shared_ptr<PdfIndirectObject> MakeIndirectObject(PdfObjectPtr obj);
// The encoder's stream dictionary and encoding of contents, with /Length; an absent encoder
// is the identity. An encoding error is returned and no stream is made.
[[nodiscard]] Result<std::shared_ptr<PdfObjectStream>> MakeStream(ByteView contents,
                                                                  std::shared_ptr<StreamEncoder> encoder);

// Kind tests and casts without tracing. A null handle or another kind gives null.
template <class T>
inline std::shared_ptr<T> As(const PdfObjectPtr& obj);
template <> inline std::shared_ptr<PdfObjectBool> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Bool ? std::static_pointer_cast<PdfObjectBool>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectInteger> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Integer ? std::static_pointer_cast<PdfObjectInteger>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectFloat> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Float ? std::static_pointer_cast<PdfObjectFloat>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectString> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::String ? std::static_pointer_cast<PdfObjectString>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectName> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Name ? std::static_pointer_cast<PdfObjectName>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectArray> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Array ? std::static_pointer_cast<PdfObjectArray>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectDictionary> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Dictionary ? std::static_pointer_cast<PdfObjectDictionary>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectNull> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Null ? std::static_pointer_cast<PdfObjectNull>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectReference> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Reference ? std::static_pointer_cast<PdfObjectReference>(o) : nullptr; }
template <> inline std::shared_ptr<PdfIndirectObject> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::IndirectObject ? std::static_pointer_cast<PdfIndirectObject>(o) : nullptr; }
template <> inline std::shared_ptr<PdfObjectStream> As(const PdfObjectPtr& o) {
  return o && o->Kind() == PdfObjectKind::Stream ? std::static_pointer_cast<PdfObjectStream>(o) : nullptr; }

inline bool Is(const PdfObjectPtr& o, PdfObjectKind k) { return o && o->Kind() == k; }

// Accessors. "Traced" ones apply TraceToDirectObject first; none fails or logs.
PdfObjectPtr ResolveReference(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectArray>, bool> GetArray(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectBool>, bool> GetBool(const PdfObjectPtr& obj);
std::pair<bool, bool> GetBoolVal(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectDictionary>, bool> GetDict(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectInteger>, bool> GetInt(const PdfObjectPtr& obj);
std::pair<std::int64_t, bool> GetIntVal(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectName>, bool> GetName(const PdfObjectPtr& obj);
std::pair<std::string, bool> GetNameVal(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectString>, bool> GetString(const PdfObjectPtr& obj);
std::pair<std::string, bool> GetStringVal(const PdfObjectPtr& obj);
std::pair<Bytes, bool> GetStringBytes(const PdfObjectPtr& obj);
// Resolved once (ResolveReference), not traced.
std::pair<std::shared_ptr<PdfIndirectObject>, bool> GetIndirect(const PdfObjectPtr& obj);
std::pair<std::shared_ptr<PdfObjectStream>, bool> GetStream(const PdfObjectPtr& obj);
bool IsNullObject(const PdfObjectPtr& obj);

// Numbers, with no tracing and no resolution.
[[nodiscard]] Result<double> GetNumberAsFloat(const PdfObjectPtr& obj);
[[nodiscard]] Result<std::vector<double>> GetNumbersAsFloat(const std::vector<PdfObjectPtr>& objs);
[[nodiscard]] Result<std::int64_t> GetNumberAsInt64(const PdfObjectPtr& obj);

inline constexpr int traceMaxDepth = 10;
// The direct object behind obj: a reference is resolved and indirect objects unwrapped (a
// reference inside one is resolved too); beyond traceMaxDepth unwraps the result is absent.
PdfObjectPtr TraceToDirectObject(const PdfObjectPtr& obj);

// Objects compared by identity.
using TraversedSet = std::unordered_set<const PdfObject*>;
// Replaces in place every reference reachable from o (array elements and dictionary values,
// through stream dictionaries and indirect objects) by what it resolves to. Objects in
// `traversed` are skipped and every visited object is added (a new set when null). A
// reference as o itself, or as an indirect object's inner object, fails with "error
// tracing a reference". Walks with an explicit work list, so nesting depth costs no stack.
[[nodiscard]] Status ResolveReferencesDeep(const PdfObjectPtr& o, TraversedSet* traversed);

}  // namespace doriziveze::core

// Lets log lines take objects unformatted: the debug text is built only when the line is written.
template <class T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_base_of_v<doriziveze::core::PdfObject, T>>>
    : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const T& o, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(o.String(), ctx);
  }
};
