// The content-stream parser's throughput and the text walk (parse, process, marks; no layout)
// in pages per second, on generated text pages like the object-layer benchmark's, with a
// one-byte font of fixed widths standing in for the font layer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "doriziveze/contentstream/parser.h"
#include "doriziveze/contentstream/resources.h"
#include "doriziveze/extractor/extractor.h"

using namespace doriziveze;

namespace {

// The baselines run from 720 down in steps of 14 to 720 - 39 * 14 = 174, so all 40 lines fit on a
// page 792 high. The text holds no parentheses or backslashes, so the string literals need no
// escaping.
std::string pageContent(int i) {
  std::string text = "BT /F1 10 Tf 72 720 Td\n";
  for (int line = 0; line < 40; ++line) {
    text += "(Page " + std::to_string(i) + " line " + std::to_string(line) +
            ": the quick brown fox jumps over the lazy dog) Tj 0 -14 Td\n";
  }
  return text + "ET\n";
}

// One byte is one code and one code is one character, with no tables to consult, so the font adds
// little to the measured walk.
class BenchFont final : public extractor::TextFont {
 public:
  std::vector<extractor::CharCode> BytesToCharcodes(common::ByteView b) const override {
    return std::vector<extractor::CharCode>(b.begin(), b.end());
  }
  int CharcodesToStrings(const std::vector<extractor::CharCode>& codes, std::vector<std::string>& texts) const override {
    // Appends one single-byte string per code and leaves what texts already holds in place.
    for (auto c : codes) texts.emplace_back(1, static_cast<char>(c));
    return 0;
  }
  std::pair<double, bool> GetCharMetrics(extractor::CharCode) const override { return {500, true}; }
  bool HasEncoder() const override { return true; }
  std::pair<extractor::Rune, bool> CharcodeToRune(extractor::CharCode c) const override { return {c, true}; }
  std::string String() const override { return "FONT{bench}"; }
};

// Ignores the font object it is given and never fails; each call makes a new BenchFont.
class BenchLoader final : public extractor::FontLoader {
 public:
  common::Result<std::shared_ptr<const extractor::TextFont>> NewPdfFontFromPdfObject(const core::PdfObjectPtr&) override {
    return std::shared_ptr<const extractor::TextFont>(std::make_shared<BenchFont>());
  }
  std::shared_ptr<const extractor::TextFont> DefaultFont() override { return std::make_shared<BenchFont>(); }
};

// The generated pages use only text operators, so only the font lookup returns something usable.
// Any font name gets the same empty dictionary, which is enough because BenchLoader doesn't look
// inside it.
class BenchResources final : public contentstream::ContentResources {
 public:
  std::shared_ptr<model::PdfColorspace> GetColorspaceByName(std::string_view) const override { return nullptr; }
  core::PdfObjectPtr GetFontByName(std::string_view) const override { return font; }
  std::pair<std::shared_ptr<core::PdfObjectStream>, contentstream::XObjectType> GetXObjectByName(
      std::string_view) const override {
    return {nullptr, contentstream::XObjectTypeUndefined};
  }
  common::Result<Form> GetXObjectFormByName(std::string_view) const override { return Form{}; }
  core::PdfObjectPtr font = core::MakeDict();
};

void BM_ContentParser(benchmark::State& state) {
  std::string content;
  // The 100 pages are joined into one stream, so each iteration parses 4,000 text lines with a
  // single parser.
  for (int i = 0; i < 100; ++i) content += pageContent(i);
  for (auto _ : state) {
    contentstream::ContentStreamParser p(content);
    auto r = p.Parse();
    benchmark::DoNotOptimize(r.ops.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
}

void BM_TextWalk(benchmark::State& state) {
  std::vector<std::string> pages;
  for (int i = 0; i < state.range(0); ++i) pages.push_back(pageContent(i));
  auto res = std::make_shared<BenchResources>();
  for (auto _ : state) {
    BenchLoader loader;
    // The cache is given the loader's address, so the loader is declared first and outlives it.
    // Making both inside the loop means that pages of one iteration share a cache but nothing
    // carries over to the next.
    extractor::DocumentCache cache(&loader);
    std::size_t marks = 0;
    for (const auto& c : pages) {
      extractor::Extractor e(c, res, {0, 0, 612, 792}, &cache);
      auto r = e.walkPage();
      // A page that fails adds no marks and doesn't stop the run.
      marks += r ? r->pageText.marks.size() : 0;
    }
    benchmark::DoNotOptimize(marks);
  }
  // kIsRate divides the total by the elapsed time: 10 pages over 50 iterations in 2 s gives 250
  // pages/s.
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ContentParser)->Unit(benchmark::kMillisecond);
// The page counts 1, 10 and 1000 show whether the rate holds as more pages share one cache.
BENCHMARK(BM_TextWalk)->Arg(1)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
