/*
 * Implements the in-memory PDF object model: building objects, editing containers, turning them
 * into PDF syntax or debug text, following references and freeing object graphs. Text output goes
 * through one stack-based serializer that asks each leaf for its own text, and destructors pass
 * nested containers to a per-thread queue, so neither recurses with nesting depth. References are
 * loaded by the parser through Resolve, on which the typed getters and the deep resolver both
 * build. A dictionary keeps its order in one list and its values in a map, and its editing methods
 * must change the two together.
 */
#include "doriziveze/core/pdf_object.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "doriziveze/common/logger.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/internal/strutils/strutils.h"

namespace doriziveze::core {

using common::Log;
namespace strutils = internal::strutils;

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

// Fixed notation is required because PDF numbers have no exponent form: 1e-7 comes out as
// 0.0000001. With no precision given, to_chars writes the shortest digits that read back as the
// same double, whatever the locale.
std::string floatWrite(double v) {
  if (!std::isfinite(v)) return "0";  // PDF has no syntax for these
  // Large enough for every finite double in fixed form: the greatest has 309 digits before the
  // point, and the tiniest need a little over 320 characters after it.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Parentheses and backslashes are escaped so they can't end or unbalance the string. Carriage
// returns must be escaped too, since a PDF reader turns a bare one inside a literal string into a
// line feed, which would alter binary data. Other bytes, including those above 0x7E, go out
// unchanged.
void writeLiteral(std::string& out, const std::string& v) {
  out.push_back('(');
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x08: out += "\\b"; break;
      case 0x0C: out += "\\f"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(static_cast<char>(c));
    }
  }
  out.push_back(')');
}

void writeHex(std::string& out, const std::string& v) {
  out.push_back('<');
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    out.push_back(kHexLower[c >> 4]);
    out.push_back(kHexLower[c & 15]);
  }
  out.push_back('>');
}

// Bytes that would end the name or be misread become # and two hex digits, so "A B" is written
// /A#20B. The # itself is escaped as #23, otherwise a reader would take it as the start of an
// escape. An overlong name is only logged and still written in full.
void writeName(std::string& out, const std::string& name) {
  if (name.size() > 127) Log.Debug("ERROR: Name too long ({})", name);
  out.push_back('/');
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    bool delim = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
                 c == '}' || c == '/' || c == '%';
    if (c < 0x21 || c > 0x7E || c == '#' || delim) {
      out.push_back('#');
      out.push_back(kHexLower[c >> 4]);
      out.push_back(kHexLower[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Deep resolution can make a graph whose text doubles with every level (an array holding
// the same array twice, and so on); the text stops growing here.
constexpr std::size_t kMaxText = std::size_t{16} << 20;

// One serializer for both text forms, walking containers with an explicit stack so that deep
// nesting costs no native stack. A container met again on its own path (a cycle made by deep
// resolution) is written as null in PDF syntax and as "..." in the debug text.
std::string serialize(const PdfObject& root, bool debug) {
  // A container still being written and the index of its next child. The pointers are borrowed, so
  // the graph under root must stay unchanged until the walk ends.
  struct Frame {
    const PdfObject* obj;
    std::size_t i;
  };
  std::string out;
  std::vector<Frame> stack;
  // Holds only the containers currently open, not all those seen: an entry is erased when its
  // container closes. An array used twice side by side is therefore written out twice, and only a
  // real cycle is cut.
  std::unordered_set<const PdfObject*> onPath;

  // Writes a leaf at once, but for a container writes just the opening bracket and pushes a frame;
  // the loop below writes the children and the closing bracket.
  auto open = [&](const PdfObject* o) {
    if (o == nullptr) {
      out += "null";
      return;
    }
    switch (o->Kind()) {
      case PdfObjectKind::Array:
      case PdfObjectKind::Dictionary:
        if (onPath.count(o)) {
          out += debug ? "..." : "null";
          return;
        }
        onPath.insert(o);
        out += o->Kind() == PdfObjectKind::Array ? "[" : (debug ? "Dict(" : "<<");
        stack.push_back({o, 0});
        return;
      case PdfObjectKind::Stream:
        if (debug) {
          // The debug form shows the stream's dictionary, so the frame and the path entry belong
          // to Dict rather than to the stream. A cycle leading back through the stream is still
          // caught, because it has to pass through the same Dict.
          const auto* s = static_cast<const PdfObjectStream*>(o);
          out += fmt::format("Object stream {}: ", s->ObjectNumber);
          if (s->Dict == nullptr) {
            out += "null";
          } else if (onPath.count(s->Dict.get())) {
            out += "...";
          } else {
            onPath.insert(s->Dict.get());
            out += "Dict(";
            stack.push_back({s->Dict.get(), 0});
          }
          return;
        }
        // In PDF syntax a stream inside another object appears as a reference, so the walk doesn't
        // enter its dictionary.
        out += o->WriteString();
        return;
      default:
        out += debug ? o->String() : o->WriteString();
    }
  };

  open(&root);
  while (!stack.empty()) {
    if (out.size() > kMaxText) {
      out += "...";
      break;
    }
    // Taken by copy because open may push a frame, which can move the stack's storage. For the
    // same reason the index is advanced before open is called; afterwards back() could be the
    // child's frame.
    Frame f = stack.back();
    if (f.obj->Kind() == PdfObjectKind::Array) {
      const auto& vec = static_cast<const PdfObjectArray*>(f.obj)->vec;
      if (f.i < vec.size()) {
        stack.back().i++;
        if (f.i > 0) out += debug ? ", " : " ";
        open(vec[f.i].get());
        continue;
      }
      out += "]";
    } else {
      // Follows keys, not the map, so entries come out in insertion order. A dictionary holding A
      // = 1 and B = 2 gives <</A 1/B 2>> in PDF syntax, where the slash of the next name is
      // separator enough, and Dict("A": 1, "B": 2, ) in debug text.
      const auto* d = static_cast<const PdfObjectDictionary*>(f.obj);
      if (f.i < d->keys.size()) {
        stack.back().i++;
        if (debug && f.i > 0) out += ", ";
        const std::string& k = d->keys[f.i];
        if (debug) {
          out += '"';
          out += k;
          out += "\": ";
        } else {
          writeName(out, k);
          out += ' ';
        }
        // A key listed without a map entry is written with the value null, so each name keeps a
        // value after it.
        auto it = d->dict.find(k);
        open(it == d->dict.end() ? nullptr : it->second.get());
        continue;
      }
      if (debug) {
        out += d->keys.empty() ? ")" : ", )";
      } else {
        out += ">>";
      }
    }
    onPath.erase(f.obj);
    stack.pop_back();
  }
  return out;
}

// Release without recursion. A container's destructor hands every container it holds the last
// handle of to the queue of the release in progress instead of releasing it in place; the
// outermost destructor (the one that found no queue) releases the queue's entries one by one,
// each of which only adds its own to the queue. The stack depth stays at two destructors.
thread_local std::vector<PdfObjectPtr>* tReleaseQueue = nullptr;

// The kinds whose destructors release further objects. A new kind that owns objects must be added
// here, or chains through it will be released recursively.
bool holdsObjects(PdfObjectKind k) {
  return k == PdfObjectKind::Array || k == PdfObjectKind::Dictionary || k == PdfObjectKind::IndirectObject ||
         k == PdfObjectKind::Stream;
}

// Lives on the stack of a container's destructor. Since queue_ and the thread's pointer may refer
// to own_, an instance must stay where it was created and must not be copied or moved.
class DeferredRelease {
 public:
  // Drops slot's object, or takes it when dropping it here would release a container.
  void Take(PdfObjectPtr& slot) {
    if (!slot) return;
    // With other owners left, or with a plain value, dropping the handle can't start a chain of
    // container destructors, so it is done on the spot.
    if (!holdsObjects(slot->Kind()) || slot.use_count() != 1) {
      slot.reset();
      return;
    }
    // The queue is looked up only when a container really has to be deferred. The first instance
    // to find none publishes its own_, and instances created while it drains add to that same
    // vector.
    if (queue_ == nullptr) {
      queue_ = tReleaseQueue;
      if (queue_ == nullptr) queue_ = tReleaseQueue = &own_;
    }
    queue_->push_back(std::move(slot));
  }
  ~DeferredRelease() {
    // Only the instance that published its queue drains it; a nested one leaves its entries to the
    // outer loop.
    if (queue_ != &own_) return;
    while (!own_.empty()) {
      // The handle is moved out and its slot popped before the release, because the object's
      // destructor pushes its own children onto own_. For [[[1]]], the outer array queues the
      // middle one, and releasing that queues the innermost, which the next round frees.
      PdfObjectPtr next = std::move(own_.back());
      own_.pop_back();
      next.reset();
    }
    // Cleared only once the queue is empty, so that everything released during the loop still
    // finds it.
    tReleaseQueue = nullptr;
  }

 private:
  std::vector<PdfObjectPtr>* queue_ = nullptr;
  std::vector<PdfObjectPtr> own_;
};

}  // namespace

// The release object is destroyed at the end of the body, before vec itself. By then each slot is
// empty, so destroying the vector releases nothing more.
PdfObjectArray::~PdfObjectArray() {
  DeferredRelease release;
  for (auto& e : vec) release.Take(e);
}

PdfObjectDictionary::~PdfObjectDictionary() {
  DeferredRelease release;
  for (auto& [key, value] : dict) release.Take(value);
}

PdfIndirectObject::~PdfIndirectObject() {
  DeferredRelease release;
  release.Take(Inner);
}

PdfObjectStream::~PdfObjectStream() {
  if (!Dict) return;
  DeferredRelease release;
  // Take needs a PdfObjectPtr, and moving Dict into one keeps the use count as it was. A copy
  // would raise it, and Take would then see a shared object and never defer it.
  PdfObjectPtr dict = std::move(Dict);
  release.Take(dict);
}

std::string PdfObjectBool::String() const { return val ? "true" : "false"; }
std::string PdfObjectBool::WriteString() const { return String(); }
std::string PdfObjectInteger::String() const { return std::to_string(val); }
std::string PdfObjectInteger::WriteString() const { return std::to_string(val); }
std::string PdfObjectFloat::String() const { return fmt::format("{:f}", val); }
std::string PdfObjectFloat::WriteString() const { return floatWrite(val); }

std::string PdfObjectString::WriteString() const {
  std::string out;
  if (isHex) {
    writeHex(out, val);
  } else {
    writeLiteral(out, val);
  }
  return out;
}

// A leading FE FF marks UTF-16BE text, and those two bytes are stripped before conversion; any
// other value is read as PDFDocEncoding. The stored bytes in val don't change.
std::string PdfObjectString::Decoded() const {
  if (val.size() >= 2 && static_cast<unsigned char>(val[0]) == 0xFE && static_cast<unsigned char>(val[1]) == 0xFF) {
    return strutils::UTF16ToString(std::string_view(val).substr(2));
  }
  return strutils::PDFDocEncodingToString(val);
}

std::string PdfObjectName::WriteString() const {
  std::string out;
  writeName(out, val);
  return out;
}

std::string PdfObjectArray::String() const { return serialize(*this, true); }
std::string PdfObjectArray::WriteString() const { return serialize(*this, false); }
std::string PdfObjectDictionary::String() const { return serialize(*this, true); }
std::string PdfObjectDictionary::WriteString() const { return serialize(*this, false); }

std::string PdfObjectReference::String() const { return fmt::format("Ref({} {})", ObjectNumber, GenerationNumber); }
std::string PdfObjectReference::WriteString() const { return fmt::format("{} {} R", ObjectNumber, GenerationNumber); }
// Indirect objects and streams appear in PDF syntax only as a reference built from ObjectNumber,
// so that number has to be settled before anything holding them is written.
std::string PdfIndirectObject::String() const { return fmt::format("IObject:{}", ObjectNumber); }
std::string PdfIndirectObject::WriteString() const { return fmt::format("{} 0 R", ObjectNumber); }
std::string PdfObjectStream::String() const { return serialize(*this, true); }
std::string PdfObjectStream::WriteString() const { return fmt::format("{} 0 R", ObjectNumber); }

PdfObjectPtr PdfObjectArray::Get(std::int64_t i) const {
  if (i < 0 || i >= Len()) return nullptr;
  return vec[static_cast<std::size_t>(i)];
}

// A null obj with a valid index leaves the old element in place and still reports success; only a
// bad index is an error.
Status PdfObjectArray::Set(std::int64_t i, PdfObjectPtr obj) {
  if (i < 0 || i >= Len()) return Error("outside bounds");
  if (obj) vec[static_cast<std::size_t>(i)] = std::move(obj);
  return {};
}

// Null handles are dropped, so the array can end up shorter than the number of values passed in.
void PdfObjectArray::Append(PdfObjectPtr obj) {
  if (obj) vec.push_back(std::move(obj));
}

void PdfObjectArray::Append(std::initializer_list<PdfObjectPtr> objs) {
  for (const auto& o : objs) Append(o);
}

// Takes only numbers stored directly in the array. A reference to a number is a type error here,
// whereas GetAsFloat64Slice follows it. One bad element fails the whole call.
Result<std::vector<double>> PdfObjectArray::ToFloat64Array() const {
  std::vector<double> out;
  out.reserve(vec.size());
  for (const auto& o : vec) {
    if (auto f = As<PdfObjectFloat>(o)) {
      out.push_back(f->val);
    } else if (auto n = As<PdfObjectInteger>(o)) {
      out.push_back(static_cast<double>(n->val));
    } else {
      return ErrTypeError;
    }
  }
  return out;
}

// Reals are rejected even when they hold a whole value such as 2.0.
Result<std::vector<std::int64_t>> PdfObjectArray::ToIntegerArray() const {
  std::vector<std::int64_t> out;
  out.reserve(vec.size());
  for (const auto& o : vec) {
    auto n = As<PdfObjectInteger>(o);
    if (!n) return ErrTypeError;
    out.push_back(n->val);
  }
  return out;
}

Result<std::vector<double>> PdfObjectArray::GetAsFloat64Slice() const {
  std::vector<double> out;
  out.reserve(vec.size());
  for (const auto& o : vec) {
    PdfObjectPtr t = TraceToDirectObject(o);
    if (auto f = As<PdfObjectFloat>(t)) {
      out.push_back(f->val);
    } else if (auto n = As<PdfObjectInteger>(t)) {
      out.push_back(static_cast<double>(n->val));
    } else {
      return Error("array element not a number");
    }
  }
  return out;
}

PdfObjectPtr PdfObjectDictionary::Get(std::string_view key) const {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : it->second;
}

// Yields the raw bytes, not decoded text, and doesn't follow references. The flag tells a missing
// or differently typed entry from a string that is present but empty.
std::pair<std::string, bool> PdfObjectDictionary::GetString(std::string_view key) const {
  if (auto s = As<PdfObjectString>(Get(key))) return {s->val, true};
  return {"", false};
}

// Keeps keys and dict in step: a new key is added to both, while an existing one only gets a new
// value and keeps its place in the order. A null val changes nothing, so it can't be used to
// remove an entry.
void PdfObjectDictionary::Set(std::string_view key, PdfObjectPtr val) {
  if (!val) return;
  auto it = dict.find(key);
  if (it != dict.end()) {
    it->second = std::move(val);
    return;
  }
  keys.emplace_back(key);
  dict.emplace(std::string(key), std::move(val));
}

void PdfObjectDictionary::SetIfNotNil(std::string_view key, PdfObjectPtr val) {
  if (!val) return;
  if (val->Kind() == PdfObjectKind::Foreign) {
    Log.Error("ERROR: Unknown type: {} - should never happen!", "foreign object");
    return;
  }
  Set(key, std::move(val));
}

void PdfObjectDictionary::Remove(std::string_view key) {
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (*it == key) {
      keys.erase(it);
      auto d = dict.find(key);
      if (d != dict.end()) dict.erase(d);
      return;
    }
  }
}

void PdfObjectDictionary::Clear() {
  dict.clear();
  keys.clear();
}

// Entries of another win: merging B = 3, C = 4 into A = 1, B = 2 gives A = 1, B = 3, C = 4 in that
// order. Values are shared between the two dictionaries, not cloned, so a later change inside one
// shows in both.
PdfObjectDictionary& PdfObjectDictionary::Merge(const std::shared_ptr<PdfObjectDictionary>& another) {
  if (another && another.get() != this) {
    for (const auto& k : another->keys) Set(k, another->Get(k));
  }
  return *this;
}

// Never returns an empty pointer: a missing parser, a failed lookup and an empty result all give a
// PDF null object. Callers therefore can't tell a broken reference from a real null, except by the
// debug log.
PdfObjectPtr PdfReferenceFields::Resolve() const {
  if (parser == nullptr) return MakeNull();
  PdfObjectReference ref(parser, ObjectNumber, GenerationNumber);
  auto r = parser->resolveReference(ref);
  if (!r) {
    Log.Debug("ERROR resolving reference: {} - returning null object", r.error().message());
    return MakeNull();
  }
  if (!r->first) {
    Log.Debug("ERROR resolving reference: nil object - returning a null object");
    return MakeNull();
  }
  return r->first;
}

std::shared_ptr<PdfObjectBool> MakeBool(bool v) { return std::make_shared<PdfObjectBool>(v); }
std::shared_ptr<PdfObjectInteger> MakeInteger(std::int64_t v) { return std::make_shared<PdfObjectInteger>(v); }
std::shared_ptr<PdfObjectFloat> MakeFloat(double v) { return std::make_shared<PdfObjectFloat>(v); }
std::shared_ptr<PdfObjectName> MakeName(std::string_view s) { return std::make_shared<PdfObjectName>(std::string(s)); }
std::shared_ptr<PdfObjectString> MakeString(std::string_view s) {
  return std::make_shared<PdfObjectString>(std::string(s), false);
}
std::shared_ptr<PdfObjectString> MakeHexString(std::string_view s) {
  return std::make_shared<PdfObjectString>(std::string(s), true);
}
// The UTF-16 form starts with the FE FF mark that Decoded looks for, and is stored as a hex string
// so its zero and control bytes are written as plain digits.
std::shared_ptr<PdfObjectString> MakeEncodedString(std::string_view s, bool utf16BE) {
  if (utf16BE) return MakeHexString("\xFE\xFF" + strutils::StringToUTF16(s));
  return MakeString(strutils::StringToPDFDocEncoding(s));
}
std::shared_ptr<PdfObjectNull> MakeNull() { return std::make_shared<PdfObjectNull>(); }
std::shared_ptr<PdfObjectArray> MakeArray(std::initializer_list<PdfObjectPtr> objs) {
  auto a = std::make_shared<PdfObjectArray>();
  a->Append(objs);
  return a;
}
std::shared_ptr<PdfObjectArray> MakeArrayFromFloats(const std::vector<double>& vals) {
  auto a = std::make_shared<PdfObjectArray>();
  a->vec.reserve(vals.size());
  for (double v : vals) a->vec.push_back(MakeFloat(v));
  return a;
}
std::shared_ptr<PdfObjectDictionary> MakeDict() { return std::make_shared<PdfObjectDictionary>(); }
std::shared_ptr<PdfIndirectObject> MakeIndirectObject(PdfObjectPtr obj) {
  auto io = std::make_shared<PdfIndirectObject>();
  io->Inner = std::move(obj);
  return io;
}

// Encoding comes first, so a failure returns before any stream exists. Length is set last, from
// the encoded size: 1000 bytes that shrink to 300 give 300. It replaces any Length the encoder put
// in its dictionary. A null encoder means raw storage.
Result<std::shared_ptr<PdfObjectStream>> MakeStream(ByteView contents, std::shared_ptr<StreamEncoder> encoder) {
  if (!encoder) encoder = NewRawEncoder();
  auto enc = encoder->EncodeBytes(contents);
  if (!enc) return enc.error();
  auto s = std::make_shared<PdfObjectStream>();
  s->Dict = encoder->MakeStreamDict();
  if (!s->Dict) s->Dict = MakeDict();
  s->Stream = std::move(enc).value();
  s->Dict->Set("Length", MakeInteger(static_cast<std::int64_t>(s->Stream.size())));
  return s;
}

// Takes a single step and may return an indirect object wrapper; TraceToDirectObject goes on to
// what the wrapper holds.
PdfObjectPtr ResolveReference(const PdfObjectPtr& obj) {
  if (auto r = As<PdfObjectReference>(obj)) return r->Resolve();
  return obj;
}

// Alternates between unwrapping indirect objects and resolving the references found inside them.
// The depth limit ends a chain that loops back on itself, and that case returns an empty pointer
// rather than a null object.
PdfObjectPtr TraceToDirectObject(const PdfObjectPtr& obj) {
  PdfObjectPtr o = obj;
  if (auto r = As<PdfObjectReference>(o)) o = r->Resolve();
  int depth = 0;
  while (auto io = As<PdfIndirectObject>(o)) {
    o = io->Inner;
    if (auto r = As<PdfObjectReference>(o)) o = r->Resolve();
    ++depth;
    if (depth > traceMaxDepth) {
      Log.Error("ERROR: Trace depth level beyond {} - not going deeper!", traceMaxDepth);
      return nullptr;
    }
  }
  return o;
}

// The flag is false both when nothing is there and when the object has another type. The value
// getters below rely on it to tell a real false, 0 or empty string from a failed lookup.
template <class T>
static std::pair<std::shared_ptr<T>, bool> tracedAs(const PdfObjectPtr& obj) {
  auto t = As<T>(TraceToDirectObject(obj));
  return {t, t != nullptr};
}

std::pair<std::shared_ptr<PdfObjectArray>, bool> GetArray(const PdfObjectPtr& o) { return tracedAs<PdfObjectArray>(o); }
std::pair<std::shared_ptr<PdfObjectBool>, bool> GetBool(const PdfObjectPtr& o) { return tracedAs<PdfObjectBool>(o); }
std::pair<bool, bool> GetBoolVal(const PdfObjectPtr& o) {
  auto [b, ok] = GetBool(o);
  return {ok && b->val, ok};
}
std::pair<std::shared_ptr<PdfObjectDictionary>, bool> GetDict(const PdfObjectPtr& o) {
  return tracedAs<PdfObjectDictionary>(o);
}
std::pair<std::shared_ptr<PdfObjectInteger>, bool> GetInt(const PdfObjectPtr& o) { return tracedAs<PdfObjectInteger>(o); }
std::pair<std::int64_t, bool> GetIntVal(const PdfObjectPtr& o) {
  auto [n, ok] = GetInt(o);
  return {ok ? n->val : 0, ok};
}
std::pair<std::shared_ptr<PdfObjectName>, bool> GetName(const PdfObjectPtr& o) { return tracedAs<PdfObjectName>(o); }
std::pair<std::string, bool> GetNameVal(const PdfObjectPtr& o) {
  auto [n, ok] = GetName(o);
  return {ok ? n->val : std::string(), ok};
}
std::pair<std::shared_ptr<PdfObjectString>, bool> GetString(const PdfObjectPtr& o) { return tracedAs<PdfObjectString>(o); }
std::pair<std::string, bool> GetStringVal(const PdfObjectPtr& o) {
  auto [s, ok] = GetString(o);
  return {ok ? s->val : std::string(), ok};
}
std::pair<Bytes, bool> GetStringBytes(const PdfObjectPtr& o) {
  auto [s, ok] = GetString(o);
  return {ok ? s->GetBytes() : Bytes(), ok};
}
// Resolves only one step, because a full trace would strip off the very wrapper being asked for.
std::pair<std::shared_ptr<PdfIndirectObject>, bool> GetIndirect(const PdfObjectPtr& o) {
  auto io = As<PdfIndirectObject>(ResolveReference(o));
  return {io, io != nullptr};
}
std::pair<std::shared_ptr<PdfObjectStream>, bool> GetStream(const PdfObjectPtr& o) {
  auto s = As<PdfObjectStream>(ResolveReference(o));
  return {s, s != nullptr};
}
bool IsNullObject(const PdfObjectPtr& o) { return Is(TraceToDirectObject(o), PdfObjectKind::Null); }

// Looks at the object as given: a reference to a number yields ErrNotANumber, so callers must
// resolve it first.
Result<double> GetNumberAsFloat(const PdfObjectPtr& obj) {
  if (auto f = As<PdfObjectFloat>(obj)) return f->val;
  if (auto n = As<PdfObjectInteger>(obj)) return static_cast<double>(n->val);
  return ErrNotANumber;
}

Result<std::vector<double>> GetNumbersAsFloat(const std::vector<PdfObjectPtr>& objs) {
  std::vector<double> out;
  out.reserve(objs.size());
  for (const auto& o : objs) {
    auto v = GetNumberAsFloat(o);
    if (!v) return v.error();
    out.push_back(*v);
  }
  return out;
}

Result<std::int64_t> GetNumberAsInt64(const PdfObjectPtr& obj) {
  if (auto n = As<PdfObjectInteger>(obj)) return n->val;
  if (auto f = As<PdfObjectFloat>(obj)) {
    Log.Debug("Number expected as integer was stored as float (type casting used)");
    // Out-of-range reals saturate rather than overflow.
    if (!(f->val == f->val)) return std::int64_t{0};
    // The limit is 2^63, one above INT64_MAX, which a double can't hold exactly. Casting a value
    // from there on would be undefined, hence >=. Values in range are cut toward zero: 3.9 gives 3
    // and -3.9 gives -3.
    if (f->val >= 9.2233720368547758e18) return INT64_MAX;
    if (f->val <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<std::int64_t>(f->val);
  }
  return ErrNotANumber;
}

// Replaces references inside dictionaries and arrays in place with the objects they name, using a
// work list instead of recursion. A set passed by the caller carries over between calls, so
// objects already in it are skipped. After an error, replacements made so far remain.
Status ResolveReferencesDeep(const PdfObjectPtr& o, TraversedSet* traversed) {
  TraversedSet local;
  TraversedSet& seen = traversed ? *traversed : local;
  std::vector<std::pair<PdfObjectPtr, int>> work;
  work.emplace_back(o, 0);
  while (!work.empty()) {
    // Moved out before the pop, since the cases below append to work and may reallocate it; the
    // local handle also keeps the object alive meanwhile.
    auto [obj, depth] = std::move(work.back());
    work.pop_back();
    if (!obj) continue;
    Log.Trace("Traverse object data (depth = {})", depth);
    // Ends cycles and avoids repeated work on shared objects. Identity is by address, so two equal
    // but separate objects are both visited.
    if (seen.count(obj.get())) {
      Log.Trace("-Already traversed...");
      continue;
    }
    seen.insert(obj.get());
    switch (obj->Kind()) {
      case PdfObjectKind::IndirectObject:
        work.emplace_back(static_cast<PdfIndirectObject&>(*obj).Inner, depth + 1);
        break;
      case PdfObjectKind::Stream:
        work.emplace_back(static_cast<PdfObjectStream&>(*obj).Dict, depth + 1);
        break;
      case PdfObjectKind::Dictionary: {
        auto& d = static_cast<PdfObjectDictionary&>(*obj);
        std::size_t mark = work.size();
        for (const auto& k : d.keys) {
          auto it = d.dict.find(k);
          if (it == d.dict.end()) continue;
          if (auto r = As<PdfObjectReference>(it->second)) it->second = r->Resolve();
          work.emplace_back(it->second, depth + 1);
        }
        // The list is popped from the back, so the children just added are reversed to be visited
        // in order. For a, b, c the tail becomes c, b, a; a is popped first and its whole subtree
        // is finished before b.
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(mark), work.end());
        break;
      }
      case PdfObjectKind::Array: {
        auto& a = static_cast<PdfObjectArray&>(*obj);
        std::size_t mark = work.size();
        for (auto& e : a.vec) {
          if (auto r = As<PdfObjectReference>(e)) e = r->Resolve();
          work.emplace_back(e, depth + 1);
        }
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(mark), work.end());
        break;
      }
      // Container slots are resolved before they are queued, so a reference arrives here when it
      // was the starting object, the content of an indirect object or the result of another
      // resolution. None of these is replaced; the walk stops with an error.
      case PdfObjectKind::Reference:
        Log.Debug("ERROR: Tracing a reference!");
        return Error("error tracing a reference");
      default:
        break;
    }
  }
  return {};
}

}  // namespace doriziveze::core
