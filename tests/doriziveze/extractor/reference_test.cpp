// The walk's marks beside MuPDF's glyphs (mutool draw -F stext, run at test time): on the IRS
// forms, on a sample of the corpus pages that MuPDF places as the walk does (unrotated, the crop
// box the media box at 0,0, no annotations) and on ps2pdf output with inline images and turned
// text, nearly every MuPDF glyph has a mark of the same text at its origin, and nearly every mark
// is such a glyph.
#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "../corpus_manifest.h"
#include "../corpus_reader.h"
#include "doriziveze/extractor/extractor.h"
#include "doriziveze/extractor/model_fonts.h"
#include "mark_text.h"
#include "walk_pages.h"
#include "../tool_output.h"

namespace doriziveze::extractor {
namespace {

namespace fs = std::filesystem;

std::string capture(const std::string& cmd) { return doriziveze::testing::ToolOutput(cmd); }

bool haveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

using extractor::testing::Blank;
using extractor::testing::Nfkc;

struct Glyph {
  double x = 0, y = 0;  // the origin, in page space
  std::string text;     // NFKC
};

std::string xmlUnescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t end = s.find(';', i);
    if (end == std::string::npos) return out + s.substr(i);
    std::string ent = s.substr(i + 1, end - i - 1);
    i = end;
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else if (ent.size() > 2 && ent[0] == '#') {
      char32_t c = static_cast<char32_t>(ent[1] == 'x' ? std::strtoul(ent.c_str() + 2, nullptr, 16)
                                                       : std::strtoul(ent.c_str() + 1, nullptr, 10));
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
      out.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
    }
  }
  return out;
}

std::string attr(const std::string& line, const char* name) {
  std::string key = std::string(" ") + name + "=\"";
  auto at = line.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return line.substr(at, line.find('"', at) - at);
}

// MuPDF's glyphs of some pages (from 1), origins turned to page space (its y runs down).
std::map<int, std::vector<Glyph>> mupdfGlyphs(const fs::path& file, const std::string& password,
                                              const std::vector<int>& pages) {
  std::string list;
  for (int p : pages) list += (list.empty() ? "" : ",") + std::to_string(p);
  std::string cmd = "timeout 20 mutool draw -F stext -o - " + (password.empty() ? "" : "-p " + quoted(password) + " ") +
                    quoted(file.string()) + " " + list + " 2>/dev/null";
  std::map<int, std::vector<Glyph>> out;
  std::string text = capture(cmd);
  std::size_t start = 0, next = 0;
  int index = -1;
  double height = 0;
  std::vector<Glyph>* page = nullptr;
  for (; start < text.size(); start = next + 1) {
    next = text.find('\n', start);
    if (next == std::string::npos) next = text.size();
    std::string line = text.substr(start, next - start);
    if (line.rfind("<page ", 0) == 0) {
      height = std::atof(attr(line, "height").c_str());
      ++index;
      page = index < static_cast<int>(pages.size()) ? &out[pages[static_cast<std::size_t>(index)]] : nullptr;
    } else if (page && line.find("<char ") != std::string::npos) {
      Glyph g{std::atof(attr(line, "x").c_str()), height - std::atof(attr(line, "y").c_str()),
              Nfkc(xmlUnescape(attr(line, "c")))};
      if (!Blank(g.text)) page->push_back(std::move(g));
    }
  }
  return out;
}

struct Tally {
  std::int64_t glyphs = 0, glyphsMatched = 0, marks = 0, marksMatched = 0;
  void add(const Tally& t) {
    glyphs += t.glyphs;
    glyphsMatched += t.glyphsMatched;
    marks += t.marks;
    marksMatched += t.marksMatched;
  }
  double glyphShare() const { return glyphs ? static_cast<double>(glyphsMatched) / static_cast<double>(glyphs) : 1; }
  double markShare() const { return marks ? static_cast<double>(marksMatched) / static_cast<double>(marks) : 1; }
};

// Matches by text and origin within one unit, both ways.
Tally compare(const std::vector<Glyph>& glyphs, const std::vector<Glyph>& marks) {
  Tally t;
  std::unordered_map<std::string, std::vector<const Glyph*>> byText;
  for (const auto& m : marks) byText[m.text].push_back(&m);
  std::unordered_map<std::string, std::vector<const Glyph*>> glyphsByText;
  for (const auto& g : glyphs) glyphsByText[g.text].push_back(&g);
  auto near = [](const Glyph& a, const Glyph& b) { return std::fabs(a.x - b.x) <= 1 && std::fabs(a.y - b.y) <= 1; };
  auto anyNear = [&](const Glyph& a, const std::vector<const Glyph*>* list) {
    if (!list) return false;
    for (const Glyph* b : *list) {
      if (near(a, *b)) return true;
    }
    return false;
  };
  for (const auto& g : glyphs) {
    ++t.glyphs;
    auto it = byText.find(g.text);
    t.glyphsMatched += anyNear(g, it == byText.end() ? nullptr : &it->second);
  }
  for (const auto& m : marks) {
    ++t.marks;
    auto it = glyphsByText.find(m.text);
    t.marksMatched += anyNear(m, it == glyphsByText.end() ? nullptr : &it->second);
  }
  return t;
}

bool sameBox(const std::optional<model::PdfRectangle>& a, const model::PdfRectangle& b) {
  return a && a->Llx == b.Llx && a->Lly == b.Lly && a->Urx == b.Urx && a->Ury == b.Ury;
}

// /Rotate or /CropBox set on the page or up its /Parent chain (the model reads the page's own).
bool inherited(const model::PdfPage& page, const char* key) {
  auto node = core::GetDict(page.Parent);
  for (int depth = 0; node.second && depth < 64; ++depth) {
    if (node.first->Get(key)) return true;
    node = core::GetDict(node.first->Get("Parent"));
  }
  return false;
}

// The file's pages placed the same by MuPDF and the walk, at most `most` of them (0: all).
std::vector<int> comparablePages(model::PdfReader& reader, int most, bool withAnnots) {
  std::vector<int> out;
  auto n = reader.GetNumPages();
  if (!n) return out;
  for (int p = 1; p <= *n && (most == 0 || static_cast<int>(out.size()) < most); ++p) {
    auto page = reader.GetPage(p);
    if (!page) continue;
    const auto& pg = **page;
    auto media = pg.GetMediaBox();
    if (!media || media->Llx != 0 || media->Lly != 0 || media->Urx <= 0 || media->Ury <= 0) continue;
    if (pg.Rotate.value_or(0) % 360 != 0 || inherited(pg, "Rotate")) continue;
    if ((pg.CropBox && !sameBox(pg.CropBox, *media)) || (!pg.CropBox && inherited(pg, "CropBox"))) continue;
    if (pg.Annots && !withAnnots) continue;
    out.push_back(p);
  }
  return out;
}

// The walk's marks of one page as glyphs, NFKC text at the lower left corner of the page box
// (upright text) or at the glyph's origin (any text): the corner of the page box where the
// baseline starts, which the orientation gives (text reads down the page at 90, leftwards at
// 180, up the page at 270; the glyph rises left of a downward baseline and right of an upward one).
std::vector<Glyph> walkMarks(model::PdfReader& reader, int p, DocumentCache& cache, bool atOrigin = false) {
  std::vector<Glyph> out;
  auto t = testing::WalkPage(reader, p, cache);
  if (!t) return out;
  for (const auto& m : t->pageText.marks) {
    auto x = m.ToTextMark();
    const auto& b = x.BBox;
    const bool atUpperRight = m.orient == 90 || m.orient == 180;
    double ox = atUpperRight ? b.Urx : b.Llx, oy = atUpperRight ? b.Ury : b.Lly;
    Glyph g{atOrigin ? ox : x.BBox.Llx, atOrigin ? oy : x.BBox.Lly, Nfkc(x.Text)};
    if (!Blank(g.text)) out.push_back(std::move(g));
  }
  return out;
}

Tally compareFile(const fs::path& file, const std::string& password, int most, bool withAnnots) {
  Tally total;
  auto reader = doriziveze::testing::OpenCorpusFile(file, password);
  if (!reader) return total;
  auto pages = comparablePages(**reader, most, withAnnots);
  if (pages.empty()) return total;
  auto glyphs = mupdfGlyphs(file, password, pages);
  DocumentCache cache(&ModelFonts(), (*reader)->parser->limits());
  for (int p : pages) {
    auto t = compare(glyphs[p], walkMarks(**reader, p, cache));
    total.add(t);
  }
  return total;
}

void report(const std::string& what, const Tally& t) {
  std::printf("%s: %lld MuPDF glyphs, %.4f matched; %lld marks, %.4f matched\n", what.c_str(),
              static_cast<long long>(t.glyphs), t.glyphShare(), static_cast<long long>(t.marks), t.markShare());
}

TEST(MarksBesideMupdf, IrsFormsAndCorpusPages) {
  if (!haveTool("mutool")) GTEST_SKIP() << "mutool not installed";
  const fs::path irs = fs::path(VELMORANDI_SHARED_DIR) / "data" / "irs-forms";
  Tally forms;
  if (fs::exists(irs)) {
    for (const auto& e : fs::directory_iterator(irs)) {
      if (e.path().extension() != ".pdf") continue;
      SCOPED_TRACE(e.path().string());
      // Their widgets hold no text: annotations are no reason to leave a page out.
      auto t = compareFile(e.path(), "", 0, true);
      EXPECT_GT(t.glyphs, 0);
      forms.add(t);
    }
    report("IRS forms", forms);
    EXPECT_GE(forms.glyphShare(), 0.97);
    EXPECT_GE(forms.markShare(), 0.97);
  }

  const fs::path dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present at " << dir;
  auto manifest = doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv");
  // Every fourth file and at most four pages each keep the run to a few seconds.
  auto files = doriziveze::testing::CorpusFilesToVisit();
  Tally corpus;
  int visited = 0;
  for (std::size_t i = 0; i < files.size(); i += 4) {
    const auto& f = files[i];
    const auto& entry = manifest[f.filename().string()];
    if (entry.mutoolStatus == "timeout") continue;
    SCOPED_TRACE(f.string());
    auto t = compareFile(f, entry.userPassword, 4, false);
    if (t.glyphs == 0 && t.marks == 0) continue;
    ++visited;
    if (t.glyphShare() < 0.97 || t.markShare() < 0.97) report(f.filename().string(), t);
    corpus.add(t);
  }
  report("corpus sample (" + std::to_string(visited) + " files)", corpus);
  EXPECT_GT(visited, 10);
  EXPECT_GE(corpus.glyphShare(), 0.97);
  EXPECT_GE(corpus.markShare(), 0.97);
}

// ps2pdf keeps small images inline and embeds the fonts as Type 1C programs.
TEST(MarksBesideMupdf, Ps2pdfInlineImagesAndTurnedText) {
  if (!haveTool("mutool") || !haveTool("ps2pdf")) GTEST_SKIP() << "mutool or ps2pdf not installed";
  auto dir = fs::path(VELMORANDI_BINARY_DIR) / "fixtures" / ("marks-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream ps(dir / "t.ps");
    ps << "%!PS\n/Helvetica findfont 12 scalefont setfont\n"
          "72 700 moveto (Before the image) show\n"
          "gsave 72 640 translate 40 40 scale 8 8 8 [8 0 0 -8 0 8] {<"
       << std::string(112, '4') << "45490A4549205120>} image grestore\n"
          "72 600 moveto (After the image) show\n"
          "gsave 300 400 translate 90 rotate 0 0 moveto (Turned a quarter) show grestore\n"
          "gsave 300 300 translate 180 rotate 0 0 moveto (Upside down) show grestore\n"
          "gsave 100 200 translate 270 rotate 0 0 moveto (Three quarters) show grestore\nshowpage\n";
  }
  ASSERT_EQ(std::system(("cd " + quoted(dir.string()) + " && ps2pdf -dPDFSETTINGS=/prepress t.ps t.pdf >/dev/null 2>&1").c_str()), 0);
  auto reader = doriziveze::testing::OpenCorpusFile(dir / "t.pdf", "");
  ASSERT_TRUE(reader.ok()) << reader.error().message();
  DocumentCache cache(&ModelFonts());
  auto marks = walkMarks(**reader, 1, cache, true);
  std::string text;
  for (const auto& m : marks) text += m.text;
  EXPECT_EQ(text, "BeforetheimageAftertheimageTurnedaquarterUpsidedownThreequarters");
  auto t = compare(mupdfGlyphs(dir / "t.pdf", "", {1})[1], marks);
  report("ps2pdf", t);
  EXPECT_EQ(t.glyphs, t.glyphsMatched);
  EXPECT_EQ(t.marks, t.marksMatched);
  EXPECT_EQ(t.glyphs, static_cast<std::int64_t>(text.size()));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace doriziveze::extractor
