// Shadings and patterns written back beside qpdf's view of the same objects (its JSON of every
// object, the values --show-object prints), compared by value with references followed: in the
// corpus files, and in files ghostscript's pdfwrite makes at test time from small PostScript
// programs for the shading types the corpus lacks and for tiling patterns.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "../../../tools/pdfprobe/colour_walk.h"
#include "../corpus_reader.h"
#include "../corpus_manifest.h"
#include "../tool_output.h"
#include "doriziveze/model/pattern.h"
#include "doriziveze/model/shading.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;

// qpdf's objects of one file, keyed "obj:N G R".
class QpdfObjects {
 public:
  explicit QpdfObjects(const fs::path& file) {
    const std::string cmd = "qpdf --json=2 --json-key=qpdf '" + file.string() + "' 2>/dev/null";
    auto j = nlohmann::json::parse(doriziveze::testing::ToolOutput(cmd), nullptr, false);
    if (!j.is_discarded() && j.contains("qpdf") && j["qpdf"].size() > 1) objects_ = j["qpdf"][1];
  }
  bool ok() const { return objects_.is_object(); }

  // What object n holds: its value, or a stream's dictionary.
  nlohmann::json object(std::int64_t n) const { return follow("obj:" + std::to_string(n) + " 0 R"); }

  // "" when ours holds the same value as theirs, else where and how they differ.
  // Colour spaces and functions inside (`nested`) come from their own writers, which write a
  // stream's data decoded (so its Filter, DecodeParms and Length differ), may write a default
  // qpdf leaves out or leave out one the file states (an ICC profile's Range of 0 to 1, a
  // sampled function's Order 1), and write a colour space [/Name] as the bare name.
  std::string diff(const core::PdfObjectPtr& oursIn, const nlohmann::json& theirsIn, const std::string& at,
                   int depth = 0, bool nested = false) const {
    if (depth > 24) return "";  // deep enough: fonts and images inside a pattern's resources
    auto ours = core::TraceToDirectObject(oursIn);
    if (auto s = core::As<core::PdfObjectStream>(ours)) ours = s->Dict;
    nlohmann::json theirs = theirsIn;
    if (isRef(theirs)) theirs = follow(theirs.get<std::string>());
    if (nested && theirs.is_array() && theirs.size() == 1 && core::As<core::PdfObjectName>(ours)) theirs = theirs[0];
    auto differ = [&](const std::string& what) { return at + ": " + what; };
    if (!ours || core::As<core::PdfObjectNull>(ours)) return theirs.is_null() ? "" : differ("absent, qpdf " + theirs.dump());
    switch (ours->Kind()) {
      case core::PdfObjectKind::Bool:
        return theirs == core::As<core::PdfObjectBool>(ours)->val ? "" : differ("bool, qpdf " + theirs.dump());
      case core::PdfObjectKind::Integer:
      case core::PdfObjectKind::Float: {
        double a = *core::GetNumberAsFloat(ours);
        if (!theirs.is_number()) return differ(std::to_string(a) + ", qpdf " + theirs.dump());
        double b = theirs.get<double>();
        return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)})
                   ? ""
                   : differ(std::to_string(a) + ", qpdf " + theirs.dump());
      }
      case core::PdfObjectKind::Name:
        return theirs == "/" + core::As<core::PdfObjectName>(ours)->val ? "" : differ("name, qpdf " + theirs.dump());
      case core::PdfObjectKind::String: {
        auto s = core::As<core::PdfObjectString>(ours);
        std::string hex;
        for (unsigned char c : s->Str()) hex += fmt::format("{:02x}", c);
        return theirs == "u:" + s->Decoded() || theirs == "b:" + hex ? "" : differ("string, qpdf " + theirs.dump());
      }
      case core::PdfObjectKind::Array: {
        const auto& elems = core::As<core::PdfObjectArray>(ours)->Elements();
        if (!theirs.is_array() || theirs.size() != elems.size()) return differ("array, qpdf " + theirs.dump());
        for (std::size_t i = 0; i < elems.size(); ++i) {
          if (auto d = diff(elems[i], theirs[i], at + "[" + std::to_string(i) + "]", depth + 1, nested); !d.empty()) {
            return d;
          }
        }
        return "";
      }
      case core::PdfObjectKind::Dictionary: {
        auto d = core::As<core::PdfObjectDictionary>(ours);
        if (!theirs.is_object()) return differ("dictionary, qpdf " + theirs.dump());
        const bool stream = core::As<core::PdfObjectStream>(core::TraceToDirectObject(oursIn)) != nullptr;
        auto skipped = [&](const std::string& k, const nlohmann::json& v) {
          if (v.is_null()) return true;
          if (!nested) return false;
          if (stream && (k == "/Filter" || k == "/DecodeParms" || k == "/Length")) return true;
          return (k == "/Order" && v == 1) || (k == "/Range" && isUnitRanges(v));
        };
        std::set<std::string> ourKeys, theirKeys;
        for (const auto& k : d->Keys()) {
          if (!skipped("/" + k, toJson(d->Get(k)))) ourKeys.insert("/" + k);
        }
        for (const auto& [k, v] : theirs.items()) {
          if (!skipped(k, v)) theirKeys.insert(k);
        }
        // The pattern writer names the dictionary's Type, which files often leave out.
        if (depth == 0 && !theirKeys.count("/Type") && d->Get("Type")) ourKeys.erase("/Type");
        if (ourKeys != theirKeys) return differ(d->WriteString().substr(0, 300) + ", qpdf " + theirs.dump().substr(0, 300));
        for (const auto& k : ourKeys) {
          const bool rewritten = nested || k == "/ColorSpace" || k == "/Function";
          if (auto r = diff(d->Get(k.substr(1)), theirs[k], at + k, depth + 1, rewritten); !r.empty()) return r;
        }
        return "";
      }
      default:
        return differ("unexpected kind");
    }
  }

 private:
  static bool isRef(const nlohmann::json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return s.size() > 2 && s.compare(s.size() - 2, 2, " R") == 0 && s[0] >= '0' && s[0] <= '9';
  }
  // Numbers and arrays of numbers as qpdf writes them, for the default checks; other values null.
  static nlohmann::json toJson(const core::PdfObjectPtr& o) {
    auto v = core::TraceToDirectObject(o);
    if (auto n = core::GetNumberAsFloat(v)) return *n;
    auto arr = core::As<core::PdfObjectArray>(v);
    if (!arr) return v && !core::As<core::PdfObjectNull>(v) ? nlohmann::json("value") : nlohmann::json();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : arr->Elements()) out.push_back(toJson(e));
    return out;
  }
  static bool isUnitRanges(const nlohmann::json& v) {
    if (!v.is_array() || v.empty() || v.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number() || v[i].get<double>() != static_cast<double>(i % 2)) return false;
    }
    return true;
  }
  nlohmann::json follow(const std::string& ref) const {
    auto it = objects_.find("obj:" + (ref.rfind("obj:", 0) == 0 ? ref.substr(4) : ref));
    if (it == objects_.end()) return nullptr;
    if (it->contains("value")) return (*it)["value"];
    if (it->contains("stream")) return (*it)["stream"]["dict"];
    return nullptr;
  }
  nlohmann::json objects_;
};

// Loads every shading and pattern object of the file (resolved deep, as the reader resolves at
// open), writes each back once all are loaded (writers write into shared objects), and compares
// each with qpdf's object. Returns the kinds found: "shading typeN", "tiling", "shading pattern".
std::set<std::string> compareWithQpdf(const fs::path& file) {
  std::set<std::string> kinds;
  const std::string name = file.filename().string();
  auto p = doriziveze::testing::OpenCorpusParser(file);
  if (!p) return kinds;
  struct Loaded {
    std::int64_t object;
    std::shared_ptr<PdfModel> record;  // keeps the base alive
    PdfModel* sub;
  };
  std::vector<Loaded> loaded;
  pdfprobe::WalkColour(
      *p,
      [&](const pdfprobe::ColourItem& item) {
        using Object = pdfprobe::ColourItem::Object;
        if (item.object_kind == Object::None) return;
        const std::string where = name + " object " + std::to_string(item.object);
        if (item.object_kind == Object::Shading) {
          auto s = newPdfShadingFromPdfObject(item.value);
          ASSERT_TRUE(s) << where << ": " << s.error().message();
          kinds.insert("shading type" + std::to_string((*s)->ShadingType->val));
          loaded.push_back({item.object, *s, (*s)->context.get()});
          return;
        }
        auto pat = newPdfPatternFromPdfObject(item.value);
        ASSERT_TRUE(pat) << where << ": " << pat.error().message();
        kinds.insert((*pat)->IsTiling() ? "tiling" : "shading pattern");
        if (auto* t = (*pat)->GetAsTilingPattern()) kinds.insert(t->IsColored() ? "coloured tiling" : "uncoloured tiling");
        loaded.push_back({item.object, *pat, (*pat)->context.get()});
      },
      true);
  if (loaded.empty()) return kinds;
  QpdfObjects qpdf(file);
  if (!qpdf.ok()) {
    ADD_FAILURE() << name << ": no JSON from qpdf";
    return kinds;
  }
  for (const auto& l : loaded) {
    const std::string where = name + " object " + std::to_string(l.object);
    EXPECT_EQ(qpdf.diff(l.sub->ToPdfObject(), qpdf.object(l.object), where), "");
  }
  return kinds;
}

TEST(PatternPeer, CorpusShadingsAndPatternsWriteBackWhatQpdfShows) {
  auto paths = doriziveze::testing::CorpusFilesToVisit();
  if (paths.empty()) GTEST_SKIP() << "corpus not present";
  std::set<std::string> kinds;
  for (const auto& path : paths) kinds.merge(compareWithQpdf(path));
  for (const char* k : {"shading type2", "shading type3", "shading type7", "tiling", "shading pattern"}) {
    EXPECT_TRUE(kinds.count(k)) << k;
  }
}

// One page per program: every shading type through shfill (pdfwrite puts each inside a shading
// pattern), a coloured and an uncoloured tiling pattern through makepattern.
const char kPrograms[] = R"(%!PS
<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [300 0 0 300 100 100]
   /Function << /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8
                /DataSource <ff000000ff000000ffffffff> >> >> shfill showpage
<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [100 100 300 300] /Extend [true false]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> shfill showpage
<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [200 200 0 200 200 150]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0 0 1] /N 2 >> >> shfill showpage
<< /ShadingType 4 /ColorSpace /DeviceRGB
   /DataSource [0 100 100 1 0 0  0 300 100 0 1 0  0 200 300 0 0 1] >> shfill showpage
<< /ShadingType 5 /ColorSpace /DeviceGray /VerticesPerRow 2
   /DataSource [100 100 0  300 100 1  100 300 1  300 300 0] >> shfill showpage
<< /ShadingType 6 /ColorSpace /DeviceGray
   /DataSource [0 100 100 100 150 100 250 100 300 150 300 250 300 300 300 300 250 300 150 300 100 250 100 150 100
                0 1 0 1] >> shfill showpage
<< /ShadingType 7 /ColorSpace /DeviceGray
   /DataSource [0 100 100 100 150 100 250 100 300 150 300 250 300 300 300 300 250 300 150 300 100 250 100 150 100
                150 150 150 250 250 250 250 150 0 1 0 1] >> shfill showpage
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 20 20] /XStep 20 /YStep 25
   /PaintProc { pop 1 0 0 setrgbcolor 0 0 10 10 rectfill } >> matrix makepattern setpattern
0 0 300 300 rectfill showpage
[/Pattern /DeviceGray] setcolorspace
<< /PatternType 1 /PaintType 2 /TilingType 2 /BBox [0 0 8 8] /XStep 8 /YStep 8
   /PaintProc { pop 0 0 4 4 rectfill } >> [2 0 0 2 0 0] makepattern 0.5 exch setcolor
0 0 300 300 rectfill showpage
)";

TEST(PatternPeer, GhostscriptShadingTypesAndTilingPatterns) {
  const fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("patterns-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "patterns.ps") << kPrograms;
  const fs::path pdf = dir / "patterns.pdf";
  const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" + pdf.string() + "' '" +
                          (dir / "patterns.ps").string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "ghostscript failed";
  auto kinds = compareWithQpdf(pdf);
  for (int t = 1; t <= 7; ++t) EXPECT_TRUE(kinds.count("shading type" + std::to_string(t))) << t;
  EXPECT_TRUE(kinds.count("coloured tiling"));
  EXPECT_TRUE(kinds.count("uncoloured tiling"));
  EXPECT_TRUE(kinds.count("shading pattern"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doriziveze::model
