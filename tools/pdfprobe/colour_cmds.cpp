// pdfprobe commands over colour spaces, functions and the calculator:
//   colour FILE             every colour space and function object of FILE, one line each:
//                           object number, key, colorspace or function, family or type, and
//                           ok or "error: TEXT"; then each shading object (shading, type1 to
//                           type7) and pattern object (pattern, tiling or shading) likewise
//   eval FILE OBJECT V...   OBJECT in PDF syntax (with FILE's references): a function prints
//                           its outputs, a colour space "rgb R G B" of the colour of V...
//   calc PROGRAM V...       runs a calculator program on the reals V... and prints the stack
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "colour_walk.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/model/colorspace.h"
#include "doriziveze/model/functions.h"
#include "doriziveze/model/pattern.h"
#include "doriziveze/ps/parser.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

// The family name a colour-space object gives: its name, or the first name of its array.
std::string familyOf(const core::PdfObjectPtr& v) {
  auto d = core::TraceToDirectObject(v);
  if (auto n = core::As<core::PdfObjectName>(d)) return n->val;
  if (auto a = core::As<core::PdfObjectArray>(d)) {
    if (auto n = core::As<core::PdfObjectName>(core::TraceToDirectObject(a->Get(0)))) return n->val;
  }
  return "-";
}

std::string functionTypeOf(const core::PdfObjectPtr& v) {
  std::shared_ptr<core::PdfObjectDictionary> d;
  if (auto s = core::As<core::PdfObjectStream>(v)) d = s->Dict;
  if (auto io = core::As<core::PdfIndirectObject>(v)) d = core::As<core::PdfObjectDictionary>(io->Inner);
  auto t = core::As<core::PdfObjectInteger>(d ? d->Get("FunctionType") : nullptr);
  return t ? fmt::format("type{}", t->val) : "-";
}

std::shared_ptr<core::PdfObjectDictionary> dictOf(const core::PdfObjectPtr& v) {
  if (auto s = core::As<core::PdfObjectStream>(v)) return s->Dict;
  if (auto io = core::As<core::PdfIndirectObject>(v)) return core::As<core::PdfObjectDictionary>(io->Inner);
  return nullptr;
}

// "shading type2 ok" or "pattern tiling error: ...".
std::string patternLine(const ColourItem& item) {
  auto d = dictOf(item.value);
  if (item.object_kind == ColourItem::Object::Shading) {
    auto t = core::As<core::PdfObjectInteger>(core::TraceToDirectObject(d ? d->Get("ShadingType") : nullptr));
    auto s = model::newPdfShadingFromPdfObject(item.value);
    return fmt::format("shading {} {}", t ? fmt::format("type{}", t->val) : "-",
                       s ? "ok" : "error: " + s.error().message());
  }
  auto t = core::As<core::PdfObjectInteger>(d ? d->Get("PatternType") : nullptr);
  auto p = model::newPdfPatternFromPdfObject(item.value);
  std::string type = !t ? "-" : t->val == 1 ? "tiling" : t->val == 2 ? "shading" : fmt::format("{}", t->val);
  return fmt::format("pattern {} {}", type, p ? "ok" : "error: " + p.error().message());
}

int colour(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe colour FILE");
  auto p = OpenParser(a.words[0], a.password);
  if (!p) return Fail(p.error().message());
  auto line = [](const ColourItem& item) {
    if (item.object_kind != ColourItem::Object::None) {
      std::printf("%lld - %s\n", static_cast<long long>(item.object), patternLine(item).c_str());
      return;
    }
    std::string status;
    std::string family;
    if (item.isFunction) {
      family = functionTypeOf(item.value);
      auto f = model::newPdfFunctionFromPdfObject(item.value);
      status = f ? "ok" : "error: " + f.error().message();
    } else {
      auto cs = model::NewPdfColorspaceFromPdfObject(item.value);
      family = cs ? (*cs)->String() : familyOf(item.value);
      status = cs ? "ok" : "error: " + cs.error().message();
    }
    std::printf("%lld %s %s %s %s\n", static_cast<long long>(item.object), item.key.c_str(),
                item.isFunction ? "function" : "colorspace", family.c_str(), status.c_str());
  };
  WalkColour(**p, line, true);
  return 0;
}

bool readDoubles(const std::vector<std::string>& words, std::size_t from, std::vector<double>* out) {
  for (std::size_t i = from; i < words.size(); ++i) {
    char* end = nullptr;
    double v = std::strtod(words[i].c_str(), &end);
    if (end == words[i].c_str() || *end != '\0') return false;
    out->push_back(v);
  }
  return true;
}

// Points every reference of a parsed object at the file's parser.
void attach(const core::PdfObjectPtr& o, core::PdfParser* parser) {
  std::vector<core::PdfObjectPtr> work{o};
  while (!work.empty()) {
    auto x = work.back();
    work.pop_back();
    if (auto r = core::As<core::PdfObjectReference>(x)) {
      r->parser = parser;
    } else if (auto arr = core::As<core::PdfObjectArray>(x)) {
      for (const auto& e : arr->Elements()) work.push_back(e);
    } else if (auto d = core::As<core::PdfObjectDictionary>(x)) {
      for (const auto& k : d->Keys()) work.push_back(d->Get(k));
    }
  }
}

int eval(const Args& a) {
  if (a.words.size() < 2) return Fail("usage: pdfprobe eval FILE OBJECT V...");
  std::vector<double> vals;
  if (!readDoubles(a.words, 2, &vals)) return Fail("values must be numbers");
  auto p = OpenParser(a.words[0], a.password);
  if (!p) return Fail(p.error().message());
  std::string text = "1 0 obj\n" + a.words[1] + "\nendobj\n";
  auto lp = core::NewLexingParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(text)));
  auto io = lp->ParseIndirectObject();
  if (!io) return Fail("bad object: " + io.error().message());
  auto obj = core::As<core::PdfIndirectObject>(*io) ? core::As<core::PdfIndirectObject>(*io)->Inner : *io;
  attach(obj, p->get());
  obj = core::ResolveReference(obj);
  core::TraversedSet seen;
  (void)core::ResolveReferencesDeep(obj, &seen);
  // A dictionary or stream with /FunctionType is a function, anything else a colour space:
  // a load that fails reports the error of that kind.
  auto direct = core::TraceToDirectObject(obj);
  std::shared_ptr<core::PdfObjectDictionary> dict = core::As<core::PdfObjectDictionary>(direct);
  if (auto st = core::As<core::PdfObjectStream>(direct)) dict = st->Dict;
  if (dict && dict->Get("FunctionType")) {
    auto f = model::newPdfFunctionFromPdfObject(obj);
    if (!f) return Fail(f.error().message());
    auto out = (*f)->Evaluate(vals);
    if (!out) return Fail(out.error().message());
    std::string line;
    for (double v : *out) {
      if (!line.empty()) line += ' ';
      line += fmt::format("{:.6f}", v);
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  auto cs = model::NewPdfColorspaceFromPdfObject(obj);
  if (!cs) return Fail(cs.error().message());
  auto c = (*cs)->ColorFromFloats(vals);
  if (!c) return Fail(c.error().message());
  auto rgb = (*cs)->ColorToRGB(*c);
  if (!rgb) return Fail(rgb.error().message());
  auto* r = model::AsColor<model::PdfColorDeviceRGB>(*rgb);
  if (!r) return Fail("no RGB colour");
  std::printf("rgb %.6f %.6f %.6f\n", r->R(), r->G(), r->B());
  return 0;
}

int calc(const Args& a) {
  if (a.words.empty()) return Fail("usage: pdfprobe calc PROGRAM V...");
  std::vector<double> vals;
  if (!readDoubles(a.words, 1, &vals)) return Fail("values must be numbers");
  auto prog = ps::NewPSParser(common::ToBytes(a.words[0]))->Parse();
  if (!prog) return Fail(prog.error().message());
  auto ex = ps::NewPSExecutor(*prog);
  std::vector<ps::PSObject> in;
  for (double v : vals) in.push_back(ps::MakeReal(v));
  auto out = ex->Execute(in);
  if (!out) return Fail(out.error().message());
  for (const auto& o : *out) (void)ex->Stack.Push(o);
  std::printf("%s\n", ex->Stack.DebugString().c_str());
  ex->Stack.Empty();
  return 0;
}

const Registration kColour({"colour", "colour FILE  every colour space and function object, loaded", colour});
const Registration kEval({"eval", "eval FILE OBJECT V...  a function's outputs or a colour space's RGB", eval});
const Registration kCalc({"calc", "calc PROGRAM V...  a calculator program's result stack", calc});

}  // namespace
}  // namespace pdfprobe
