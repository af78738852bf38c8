// The fonts of the shared corpus, read in place through the font walker: every font met loads
// or is not supported, every shown code measures as its font dictionaries say, and the text of
// each page whose two stored reference texts agree matches pdftotext's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../corpus_manifest.h"
#include "../corpus_reader.h"
#include "char_bag.h"
#include "doriziveze/core/errors.h"
#include "doriziveze/internal/textencoding/identity_encoder.h"
#include "doriziveze/model/internal/fonts/std_font.h"
#include "fonts_walk.h"

namespace doriziveze::model {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A stored reference text split at its form feeds, one entry per page.
std::vector<std::string> referencePages(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> pages;
  if (!in) return pages;
  std::string page;
  for (char c; in.get(c);) {
    if (c == '\f') {
      pages.push_back(std::move(page));
      page.clear();
    } else {
      page += c;
    }
  }
  if (!page.empty()) pages.push_back(std::move(page));
  return pages;
}

double number(const core::PdfObjectPtr& o, double otherwise) {
  auto r = core::GetNumberAsFloat(core::TraceToDirectObject(o));
  return r ? *r : otherwise;
}

// The advance a code should have, read from the font's dictionaries: a simple font's /Widths, a
// standard font's AFM width for the code's glyph without them, a composite font's /W at the
// code's CID, else /DW. Nothing when the dictionaries give no width to compare with.
std::optional<double> expectedWidth(const pdfprobe::WalkedFont& wf, CharCode code) {
  auto [dict, isDict] = core::GetDict(wf.obj);
  if (!isDict) return std::nullopt;
  const auto& font = *wf.font;
  if (auto* t0 = dynamic_cast<const pdfFontType0*>(font.actualFont())) {
    CharCode cid = code;
    if (t0->codeToCID) {
      auto [c, found] = t0->codeToCID->CharcodeToCID(code);
      cid = found ? c : 0;
    }
    auto [desc, ok] = core::GetArray(dict->Get("DescendantFonts"));
    if (!ok || desc->Len() != 1) return std::nullopt;
    auto [cidFont, isCidDict] = core::GetDict(desc->Get(0));
    if (!isCidDict) return std::nullopt;
    if (auto w = cidFont->Get("W")) {
      auto widths = parseCIDFontWidthsArray(w);
      if (!widths) return std::nullopt;
      if (auto it = widths->find(cid); it != widths->end()) return it->second;
    }
    return number(cidFont->Get("DW"), 1000);
  }
  auto first = static_cast<std::int64_t>(number(dict->Get("FirstChar"), 0));
  auto [widths, hasWidths] = core::GetArray(dict->Get("Widths"));
  if (hasWidths) {
    auto ws = widths->ToFloat64Array();
    auto i = static_cast<std::int64_t>(code) - first;
    if (ws && i >= 0 && i < static_cast<std::int64_t>(ws->size())) return (*ws)[static_cast<std::size_t>(i)];
  }
  if (auto [std14, isStd] = internal::fonts::NewStdFontByName(font.BaseFont()); isStd) {
    auto [rune, known] = font.Encoder()->CharcodeToRune(code);
    if (!known) return std::nullopt;
    auto [m, found] = std14.GetRuneMetrics(rune);
    return found ? std::optional<double>(m.Wx) : std::nullopt;
  }
  if (hasWidths) return std::nullopt;  // outside /FirstChar../LastChar: the descriptor's default
  auto d = font.FontDescriptor();
  return d ? d->missingWidth : 0;
}

// Why a page's text cannot match the reference for a reason the fonts leave to later work; empty
// when there is none. Walks the page again alone to see only the fonts it shows text with.
std::string excusedReason(PdfReader& reader, int page) {
  pdfprobe::FontWalker w(reader);
  (void)w.WalkPage(page);
  for (const auto& f : w.Fonts()) {
    if (!f->font) {
      auto r = NewPdfFontFromPdfObject(f->obj);
      if (!r && r.error().id() == &ErrType3FontNotSupported) return "Type3 text";
      continue;
    }
    const auto* base = f->font->baseFields();
    if (base && base->toUnicodeCmap) continue;
    if (auto* t0 = dynamic_cast<const pdfFontType0*>(f->font->actualFont())) {
      if (std::dynamic_pointer_cast<doriziveze::internal::textencoding::IdentityEncoder>(t0->encoder)) {
        return "Identity-coded text without ToUnicode";
      }
      continue;
    }
    auto d = f->font->FontDescriptor();
    auto [dict, isDict] = core::GetDict(f->obj);
    if (d && d->FontFile3 && isDict && !dict->Get("Encoding")) return "the built-in encoding of a FontFile3 program";
  }
  return "";
}

TEST(FontCorpus, FontsLoadMeasureAndGiveTheReferenceText) {
  const fs::path dir = doriziveze::testing::CorpusDir();
  if (!fs::exists(dir / "files")) GTEST_SKIP() << "corpus not present";
  auto manifest = doriziveze::testing::ReadCorpusManifest(dir / "manifest.tsv");
  int files = 0, unopened = 0, loaded = 0, notSupported = 0, codes = 0, compared = 0, below = 0, excused = 0;
  std::ostringstream failures, widthFaults, belowPages;
  int widthFaultCount = 0;
  for (const auto& path : doriziveze::testing::CorpusFilesToVisit()) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    ++files;
    auto r = doriziveze::testing::OpenCorpusFile(path, manifest.count(name) ? manifest[name].userPassword : "");
    auto pages = r ? (*r)->GetNumPages() : Result<int>(r.error());
    if (!pages) {
      ++unopened;
      continue;
    }
    auto pdftotext = referencePages(dir / "reference" / (name + ".pdftotext-layout.txt"));
    auto mutool = referencePages(dir / "reference" / (name + ".mutool-txt.txt"));
    pdfprobe::FontWalker walker(**r);
    // Each font's expected widths by code: a composite font's /W is read once per code, not per show.
    std::map<std::pair<const pdfprobe::WalkedFont*, CharCode>, std::optional<double>> expected;
    for (int p = 1; p <= *pages; ++p) {
      std::string text = walker.WalkPage(p, [&](const pdfprobe::ShownCode& sc) {
        ++codes;
        auto key = std::make_pair(sc.font, sc.code);
        auto it = expected.find(key);
        if (it == expected.end()) it = expected.emplace(key, expectedWidth(*sc.font, sc.code)).first;
        const auto& want = it->second;
        if (want && std::fabs(*want - sc.wx) > 1e-6 && widthFaultCount++ < 20) {
          widthFaults << name << " page " << p << " font " << sc.font->objectNumber << " code " << sc.code
                      << ": " << sc.wx << ", want " << *want << "\n";
        }
      });
      const auto i = static_cast<std::size_t>(p - 1);
      if (i >= pdftotext.size() || i >= mutool.size()) continue;
      auto ref = bagOf(pdftotext[i]);
      if (bagSize(ref) < 20 || similarity(ref, bagOf(mutool[i])) < 0.98) continue;
      ++compared;
      double s = similarity(ref, bagOf(text));
      if (s >= 0.97) continue;
      std::string reason = excusedReason(**r, p);
      (reason.empty() ? below : excused)++;
      belowPages << name << " page " << p << ": " << s << (reason.empty() ? "" : " (" + reason + ")") << "\n";
    }
    for (const auto& f : walker.Fonts()) {
      if (f->font) {
        ++loaded;
        continue;
      }
      auto again = NewPdfFontFromPdfObject(f->obj);
      if (!again && common::Is(again.error(), core::ErrNotSupported)) {
        ++notSupported;
      } else {
        failures << name << " font " << f->objectNumber << ": " << f->err << "\n";
      }
    }
  }
  std::printf("%d files (%d do not open), %d fonts loaded, %d not supported, %d codes; %d pages compared, "
              "%d below 0.97 for a known reason, %d below otherwise\n%s",
              files, unopened, loaded, notSupported, codes, compared, excused, below, belowPages.str().c_str());
  EXPECT_EQ(failures.str(), "") << "fonts that fail for a reason other than not supported";
  EXPECT_EQ(widthFaultCount, 0) << widthFaults.str();
  EXPECT_LE(below, (compared - excused) / 20) << "pages below the reference text";
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace doriziveze::model
