// The own-engine road of `textextract` (`pdfprobe text`, one process per run) beside
// `pdftotext FILE /dev/null` and `mutool draw -F txt -o /dev/null FILE` on the same files:
// pages per second from the median of 5 wall times and from the median CPU time (user and
// system; steadier on a loaded machine), and each process's peak resident memory. Files: a
// generated 1,000-page text document, freeculture and tracemonkey from the corpus, and the
// IRS forms. Then two pages at the marks limit (a million one-glyph strings; 50 MB of them)
// beside pdftotext and mutool, one run each. Then the layout's worst cases as times: a form
// bomb (nested forms that stop at the marks limit), 30,000 one-word paragraphs, and one line
// of words too far apart to join (one paragraph each) just under and over the word cap, and
// paragraphs just under the paragraph cap. Then the layout of a plain page with the time its
// duplicate removal takes, and two columns of 20,000 and 100,000 words on one page, over the
// word cap, per word. `text_layout_bench --layout` runs the layout timings only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/flate_encoder.h"
#include "doriziveze/extractor/text_layout.h"
#include "doriziveze/model/reader.h"
#include "synthetic_pdf.h"

namespace {

using namespace doriziveze;
using namespace doriziveze::extractor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds;
  long maxRssKb;
  double cpuSeconds;
};

Run runProcess(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::fflush(stdout);
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(Clock::now() - t0).count(), ru.ru_maxrss, secs(ru.ru_utime) + secs(ru.ru_stime)};
}

Run median5(const std::vector<std::string>& argv) {
  std::vector<Run> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(runProcess(argv));
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  long rss = 0;
  std::vector<double> cpu;
  for (const Run& r : runs) {
    rss = std::max(rss, r.maxRssKb);
    cpu.push_back(r.cpuSeconds);
  }
  std::sort(cpu.begin(), cpu.end());
  return {runs[2].seconds, rss, cpu[2]};
}

int pageCount(const fs::path& f) {
  auto src = common::FileReadSeeker::Open(f.string());
  if (!src) return 0;
  auto r = model::NewPdfReader(std::move(src).value());
  if (!r) return 0;
  auto n = (*r)->GetNumPages();
  return n ? *n : 0;
}

// Forms nested 12 deep, each placing the next 8 times; the innermost shows a word.
std::string formBomb() {
  std::vector<std::string> bodies = {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                                     "", "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>"};
  const int depth = 12;
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<<" + dict + " /Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
  };
  // Objects 5.. are the forms, 5 the innermost; the page content is the last object.
  for (int level = 0; level < depth; ++level) {
    std::string data, res;
    if (level == 0) {
      data = "BT /F1 4 Tf 0 0 Td (w) Tj ET";
      res = "/Font <</F1 4 0 R>>";
    } else {
      for (int i = 0; i < 8; ++i) data += "q 1 0 0 1 " + std::to_string(i * 3) + " " + std::to_string(level * 5) + " cm /X Do Q ";
      res = "/XObject <</X " + std::to_string(4 + level) + " 0 R>>";
    }
    bodies.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources <<" + res + ">>", data));
  }
  int top = static_cast<int>(bodies.size());
  bodies.push_back(stream("", "q 1 0 0 1 100 100 cm /X Do Q"));
  bodies[2] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</XObject <</X " + std::to_string(top) +
              " 0 R>>>> /Contents " + std::to_string(top + 1) + " 0 R>>";
  return bench::AssemblePdf("%PDF-1.7\n", bodies);
}

// One page showing `content` (Flate-compressed) in Helvetica as /F1.
std::string onePage(const std::string& content) {
  auto z = core::NewFlateEncoder()->EncodeBytes(common::ToBytes(content));
  std::string data(z->begin(), z->end());
  return bench::AssemblePdf(
      "%PDF-1.7\n", {"<</Type /Catalog /Pages 2 0 R>>", "<</Type /Pages /Kids [3 0 R] /Count 1>>",
                     "<</Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources <</Font <</F1 4 0 R>>>> "
                     "/Contents 5 0 R>>",
                     "<</Type /Font /Subtype /Type1 /BaseFont /Helvetica>>",
                     "<</Filter /FlateDecode /Length " + std::to_string(data.size()) + ">>\nstream\n" + data +
                         "\nendstream"});
}

// A page at the marks limit: 1,000 lines of 1,000 one-glyph Tj (6 MB of content, 11 KB in the file).
std::string millionTj() {
  std::string line;
  for (int i = 0; i < 1000; ++i) line += "(a)Tj ";
  line += "0 -0.7 Td\n";
  std::string c = "BT /F1 0.5 Tf 20 760 Td\n";
  for (int i = 0; i < 1000; ++i) c += line;
  return onePage(c + "ET\n");
}

// 50 MB of tiny Tj at one place: the walk stops at the marks limit.
std::string tinyTj() {
  std::string c = "BT /F1 1 Tf 100 100 Td\n";
  c.reserve(52 << 20);
  while (c.size() < (50u << 20)) c += "(a)Tj 0 0 Td\n";
  return onePage(c + "ET\n");
}

textMark mark(double x, double y) {
  textMark m;
  m.text = "w";
  m.box = {x, y, x + 5, y + 10};
  m.fontsize = 10;
  return m;
}

// Marks of `text` from (x, y), each character half a font size wide; spaces leave a gap.
void draw(std::vector<textMark>& marks, const std::string& text, double x, double y, double fs) {
  for (char c : text) {
    if (c != ' ') {
      textMark m;
      m.text = std::string(1, c);
      m.box = {x, y, x + 0.5 * fs, y + fs};
      m.fontsize = fs;
      marks.push_back(std::move(m));
    }
    x += 0.5 * fs;
  }
}

std::size_t tokens(const std::string& text) {
  std::size_t n = 0;
  bool in = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\n';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// A page of 40 lines of 10-unit text, laid out `reps` times: microseconds per page, and the
// microseconds per page of the duplicate removal of marks and of words alone.
void plainPage(int reps) {
  const PdfRectangle page{0, 0, 612, 792};
  std::vector<textMark> marks;
  for (int line = 0; line < 40; ++line)
    draw(marks, "Page 1 line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog", 72, 720 - 14.0 * line, 10);
  std::vector<textMark*> ptrs;
  for (textMark& m : marks) ptrs.push_back(&m);
  auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) layoutPageText(marks, page);
  double layout = std::chrono::duration<double>(Clock::now() - t0).count();
  t0 = Clock::now();
  std::size_t kept = 0;
  for (int i = 0; i < reps; ++i) kept += removeDuplicateMarks(ptrs).size();
  double markDedup = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<std::unique_ptr<textWord>> store;
  std::vector<textWord*> words = makeTextWords(ptrs, page, store);
  std::vector<wordBag> bags;
  for (int i = 0; i < reps; ++i) bags.push_back(makeWordBag(words, page.Ury));
  t0 = Clock::now();
  for (wordBag& b : bags) removeDuplicates(b);
  double wordDedup = std::chrono::duration<double>(Clock::now() - t0).count();
  if (kept != ptrs.size() * static_cast<std::size_t>(reps)) std::printf("marks lost\n");
  std::printf("plain page (%zu marks, %zu words): layout %.1f us, duplicate marks %.1f us, duplicate words %.1f us\n",
              marks.size(), words.size(), 1e6 * layout / reps, 1e6 * markDedup / reps, 1e6 * wordDedup / reps);
}

// Two columns of `n` words in all, 10 to a line, lines 5 units apart at size 4 (closer than
// a depth bin): the layout's time per word and the tokens of its text.
void twoColumns(int n) {
  const int perLine = 10, lines = n / (2 * perLine);
  const PdfRectangle page{0, 0, 1000, 5.0 * lines + 100};
  std::vector<textMark> marks;
  for (int col = 0; col < 2; ++col)
    for (int l = 0; l < lines; ++l) {
      std::string text;
      for (int w = 0; w < perLine; ++w) text += (w ? " c" : "c") + std::to_string(col) + "l" + std::to_string(l) + "w" + std::to_string(w);
      draw(marks, text, 50 + 450.0 * col, page.Ury - 50 - 5.0 * l, 4);
    }
  auto t0 = Clock::now();
  std::string text = layoutPageText(marks, page);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("two columns of %d words: %.3f s, %.2f us per word, %zu tokens\n", n, s, 1e6 * s / n, tokens(text));
}

double layoutSeconds(std::vector<textMark> marks, const PdfRectangle& page) {
  auto t0 = Clock::now();
  std::string text = layoutPageText(marks, page);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (text.size() < 2) std::printf("empty layout\n");
  return s;
}

}  // namespace

void layoutTimes() {
  plainPage(2000);
  twoColumns(20000);
  twoColumns(100000);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--layout") {
    layoutTimes();
    return 0;
  }
  const std::string probe = PDFPROBE_EXE;
  const fs::path tmp = fs::temp_directory_path();
  std::vector<fs::path> files;
  fs::path generated = tmp / "velmorandi_bench_text_1000.pdf";
  std::ofstream(generated, std::ios::binary) << bench::SyntheticPdf(1000, 0);
  files.push_back(generated);
  const fs::path shared = VELMORANDI_SHARED_DIR;
  for (const char* f : {"corpus/pdf/files/pdfjs__freeculture.pdf", "corpus/pdf/files/pdfjs__tracemonkey.pdf"})
    if (fs::exists(shared / f)) files.push_back(shared / f);
  if (fs::exists(shared / "data/irs-forms")) {
    std::vector<fs::path> forms;
    for (const auto& e : fs::directory_iterator(shared / "data/irs-forms")) forms.push_back(e.path());
    std::sort(forms.begin(), forms.end());
    files.insert(files.end(), forms.begin(), forms.end());
  }
  std::printf("%-28s %5s | %10s %8s %8s | %10s %8s %8s | %10s %8s %8s\n", "file", "pages", "own p/s", "p/cpu-s",
              "own MB", "pdftotext", "p/cpu-s", "MB", "mutool", "p/cpu-s", "MB");
  for (const fs::path& f : files) {
    int pages = pageCount(f);
    Run own = median5({probe, "text", f.string()});
    Run pt = median5({"pdftotext", "-q", f.string(), "/dev/null"});
    Run mu = median5({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.string()});
    std::printf("%-28s %5d | %10.1f %8.1f %8.1f | %10.1f %8.1f %8.1f | %10.1f %8.1f %8.1f\n", f.filename().c_str(),
                pages, pages / own.seconds, pages / own.cpuSeconds, own.maxRssKb / 1024.0, pages / pt.seconds,
                pages / pt.cpuSeconds, pt.maxRssKb / 1024.0, pages / mu.seconds, pages / mu.cpuSeconds,
                mu.maxRssKb / 1024.0);
  }
  fs::remove(generated);

  // Pages at the marks limit, one run each (they take seconds).
  for (const auto& [name, pdf] : {std::pair<const char*, std::string>{"1,000,000 Tj", millionTj()},
                                  {"50 MB of tiny Tj", tinyTj()}}) {
    fs::path f = tmp / "velmorandi_bench_text_marks.pdf";
    std::ofstream(f, std::ios::binary) << pdf;
    Run own = runProcess({probe, "text", f.string()});
    Run pt = runProcess({"pdftotext", "-q", f.string(), "/dev/null"});
    Run mu = runProcess({"mutool", "draw", "-q", "-F", "txt", "-o", "/dev/null", f.string()});
    std::printf("%s (%zu KB): own %.2f s %.1f MB | pdftotext %.2f s %.1f MB | mutool %.2f s %.1f MB\n", name,
                pdf.size() / 1024, own.seconds, own.maxRssKb / 1024.0, pt.seconds, pt.maxRssKb / 1024.0, mu.seconds,
                mu.maxRssKb / 1024.0);
    fs::remove(f);
  }

  fs::path bomb = tmp / "velmorandi_bench_text_bomb.pdf";
  std::ofstream(bomb, std::ios::binary) << formBomb();
  Run b = median5({probe, "text", bomb.string()});
  std::printf("form bomb: %.2f s, %.1f MB\n", b.seconds, b.maxRssKb / 1024.0);
  fs::remove(bomb);

  std::vector<textMark> spread;
  for (int y = 0; y < 174; ++y)
    for (int x = 0; x < 174; ++x) spread.push_back(mark(100.0 * x, 19900 - 100.0 * y));
  std::printf("30,276 one-word paragraphs: %.2f s\n", layoutSeconds(spread, {0, 0, 20000, 20000}));
  // Just under the paragraph cap: a grid, and a staircase of paragraphs each right of and below
  // the one before (every pair is asked, each with a range walk).
  std::vector<textMark> grid;
  for (int y = 0; y < 38; ++y)
    for (int x = 0; x < 38; ++x) grid.push_back(mark(100.0 * x, 19900 - 100.0 * y));
  std::printf("1,444 one-word paragraphs in a grid: %.2f s\n", layoutSeconds(grid, {0, 0, 20000, 20000}));
  std::vector<textMark> stairs;
  for (int i = 0; i < 1500; ++i) stairs.push_back(mark(20.0 * i, 40000 - 20.0 * i));
  std::printf("1,500 one-word paragraphs in a staircase: %.2f s\n", layoutSeconds(stairs, {0, 0, 40000, 40000}));
  for (int n : {5000, 10000, 10001}) {
    std::vector<textMark> line;
    for (int i = 0; i < n; ++i) line.push_back(mark(20.0 * i, 100));
    std::printf("one line of %d separate words: %.2f s\n", n, layoutSeconds(line, {0, 0, 20.0 * n, 200}));
  }
  layoutTimes();
  return 0;
}
