// The calculator beside ghostscript: the same procedures on the same inputs give the same
// kinds and values (within 2e-5: ghostscript's reals are single precision). The operator
// table keeps to inputs where the two languages agree; where the calculator departs from
// PostScript (wrapping, tolerant comparisons, division by -1, atan over 0, exp, unchecked
// logarithms) the plain tables test it, and so do counts that reach below the operands (the
// mark that collects ghostscript's results would count as one). The corpus's type 4 programs run at their domains'
// corners.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "../../../tools/pdfprobe/colour_walk.h"
#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/stream_encoder.h"
#include "doriziveze/ps/parser.h"
#include "doriziveze/ps/ps.h"

namespace doriziveze::ps {
namespace {

namespace fs = std::filesystem;

// One program and the operands put on the stack before it runs, the last input on top.
struct GsRun {
  std::string program;
  std::vector<double> inputs;
};

// "error", or the result objects as "int:V", "real:V", "bool:V", separated by blanks.
std::string ours(const GsRun& r) {
  // A program that does not parse and one that fails while running give the same word, since
  // ghostscript's side prints one word for failures too. Which error it was is therefore not
  // compared here.
  auto prog = NewPSParser(common::ToBytes(r.program))->Parse();
  if (!prog) return "error";
  auto ex = NewPSExecutor(*prog);
  std::vector<PSObject> in;
  // Whole inputs are reals too. The script for ghostscript matches this through std::showpoint,
  // which writes 1 as 1.00000; a bare 1 would be an integer there and the kinds would differ.
  for (double v : r.inputs) in.push_back(MakeReal(v));
  auto out = ex->Execute(in);
  if (!out) return "error";
  std::string s;
  for (const auto& o : *out) {
    // std::to_string keeps six decimals, so a real is off by at most about 5e-7, well within what
    // agree() allows.
    if (o.IsInteger()) s += "int:" + std::to_string(o.Int()) + " ";
    else if (o.IsReal()) s += "real:" + std::to_string(o.Real()) + " ";
    else if (o.IsBoolean()) s += std::string("bool:") + (o.Bool() ? "true" : "false") + " ";
    else s += "other ";
  }
  return s;
}

// Ghostscript's lines for the runs, one per run.
std::vector<std::string> ghostscript(const std::vector<GsRun>& runs) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::path(VELMORANDI_BINARY_DIR) / ("ps_gs_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ostringstream ps;
  // pr takes one object and prints its kind, its value and a blank. dup keeps the object while its
  // type is tested, and =only prints without a line end, so the results of a run stay on one line.
  // An object of another kind is popped and printed as "other", the word ours() uses.
  ps << "/pr { dup type /integertype eq { (int:) print =only } { dup type /realtype eq { (real:) print =only } "
        "{ dup type /booleantype eq { (bool:) print =only } { pop (other) print } ifelse } ifelse } ifelse ( ) print } def\n";
  for (const auto& r : runs) {
    // The mark is the floor of this run on a stack that all runs share. On failure cleartomark
    // drops whatever the program left. On success counttomark gives the number of results, astore
    // gathers them into an array, and forall prints them bottom first: { 3 4 add } leaves the mark
    // and 7, so the array has one element and the line reads "int:7 ".
    ps << "mark ";
    for (double v : r.inputs) ps << std::showpoint << v << " ";
    // The line end is printed after ifelse, on both branches, so a failed run also takes exactly
    // one line.
    ps << r.program << " stopped { cleartomark (error) print } "
       << "{ counttomark array astore exch pop { pr } forall } ifelse (\\n) print\n";
  }
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the command reads it.
  std::ofstream(dir / "runs.ps") << ps.str();
  // -q keeps the start-up banner out of the output, where it would count as result lines; -dBATCH
  // makes ghostscript exit after the script instead of waiting for input.
  std::string cmd = "gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + (dir / "runs.ps").string() + " > " + (dir / "out.txt").string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out.txt");
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  fs::remove_all(dir);
  return lines;
}

// The same kinds in the same order, integers and booleans equal, reals within 2e-5.
bool agree(const std::string& a, const std::string& b) {
  std::istringstream ia(a), ib(b);
  std::string x, y;
  while (true) {
    // Both sides are read in each round, so a missing or extra result shows as ha != hb. Two blank
    // lines agree: both programs left nothing.
    bool ha = static_cast<bool>(ia >> x), hb = static_cast<bool>(ib >> y);
    if (ha != hb) return false;
    if (!ha) return true;
    // "error" and "other" have no colon: find gives npos, substr keeps the whole word, and the
    // word serves as the kind.
    auto kx = x.substr(0, x.find(':')), ky = y.substr(0, y.find(':'));
    if (kx != ky) return false;
    if (kx != "real") {
      if (x != y) return false;
      continue;
    }
    double vx = std::strtod(x.c_str() + 5, nullptr), vy = std::strtod(y.c_str() + 5, nullptr);
    // The tolerance is relative above 1 and absolute below: 1024 may be off by 0.02048, 0.25 by
    // 0.00002. The test is written as a negated <= because comparisons with NaN are false, so a
    // NaN on either side counts as a difference.
    if (!(std::fabs(vx - vy) <= 2e-5 * std::max(1.0, std::fabs(vy)))) return false;
  }
}

// The shell's command -v exits with 0 when it finds gs; the tests skip without it.
bool haveGs() { return std::system("command -v gs >/dev/null 2>&1") == 0; }

void compareAll(const std::vector<GsRun>& runs) {
  auto gs = ghostscript(runs);
  // Lines are paired with runs by index, so the counts must match first. The assertion leaves only
  // this function, not the calling test.
  ASSERT_EQ(gs.size(), runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::string mine = ours(runs[i]);
    EXPECT_TRUE(agree(mine, gs[i])) << runs[i].program << "\n ours: " << mine << "\n gs:   " << gs[i];
  }
}

TEST(PSBesideGhostscript, Operators) {
  if (!haveGs()) GTEST_SKIP() << "ghostscript not installed";
  // A failure hides the other results of its row, so programs meant to fail, such as { 1 0 div },
  // have a row to themselves. The rows with inputs take both sides of a branch: 0.25 is doubled to
  // 0.5, while 0.75 becomes 1 - 0.75 = 0.25.
  const std::vector<GsRun> runs = {
      {"{ 3 4 add 3 4.5 add 2.5 0.25 add }", {}},
      {"{ 10 4 sub 1.5 4 sub 6 7 mul 1.5 -2 mul }", {}},
      {"{ 7 2 div 4 2 div -1 8 div }", {}},
      {"{ 7 2 idiv -7 2 idiv 7 -2 idiv 7 2 mod -7 2 mod 7 -2 mod }", {}},
      {"{ 1 0 div }", {}}, {"{ 1 0 idiv }", {}}, {"{ 1.5 2 idiv }", {}},
      {"{ -3 abs -2.5 abs 4 neg -0.5 neg }", {}},
      {"{ 2.5 ceiling -2.5 ceiling 3 ceiling 2.5 floor -2.5 floor 3 floor }", {}},
      {"{ 2.5 round -2.5 round 2.4 round 7 round 2.7 truncate -2.7 truncate 5 truncate }", {}},
      {"{ -2.7 cvi 2.7 cvi 3 cvi 3 cvr 2.5 cvr }", {}},
      {"{ 16 sqrt 2 sqrt }", {}}, {"{ -1 sqrt }", {}},
      {"{ 30 sin 60 cos 90 sin 180 cos }", {}},
      {"{ 1 1 atan 1 -1 atan -1 -1 atan -1 1 atan 0 -1 atan 3 4 atan }", {}},
      {"{ 2 10 exp 2 -1 exp 9 0.5 exp 2.5 2 exp }", {}},
      {"{ 10 ln 100 log 2.718281828 ln }", {}},
      {"{ 1 2 eq 2 2 eq 2 2.0 eq true true eq true false ne 1 2 ne }", {}},
      {"{ 1 2 lt 2 1 lt 1 2 le 2 2 le 1 2 gt 2 1 gt 1 2 ge 2 2 ge }", {}},
      {"{ true false and true true and 12 10 and true false or 12 10 or true false xor 12 10 xor }", {}},
      {"{ true not false not 0 not 7 not }", {}},
      {"{ 1 3 bitshift -16 -2 bitshift 255 -4 bitshift 1 0 bitshift }", {}},
      {"{ true 1 and }", {}},
      {"{ 1 2 3 pop exch dup }", {}},
      {"{ 1 2 3 2 copy 0 copy }", {}},
      {"{ 1 2 3 2 index 0 index }", {}}, {"{ 1 -1 index }", {}},
      {"{ 1 2 3 3 1 roll 4 5 6 3 -1 roll 7 8 2 0 roll 9 1 5 roll }", {}},
      {"{ 1 2 3 -1 1 roll }", {}},
      {"{ true { 1 } { 2 } ifelse false { 3 } { 4 } ifelse true { 5 } if false { 6 } if }", {}},
      {"{ 1 { 2 } if }", {}},
      {"{ dup 0.5 gt { 1 exch sub } { 2 mul } ifelse }", {0.25}},
      {"{ dup 0.5 gt { 1 exch sub } { 2 mul } ifelse }", {0.75}},
      {"{ exch 2 mul exch 3 mul add 5 div }", {0.2, 0.4}},
      {"{ 2 copy lt { exch } if pop }", {0.2, 0.4}},
  };
  compareAll(runs);
}

TEST(PSBesideGhostscript, CorpusPrograms) {
  if (!haveGs()) GTEST_SKIP() << "ghostscript not installed";
  fs::path dir = fs::path(VELMORANDI_SHARED_DIR) / "corpus" / "pdf" / "files";
  if (!fs::exists(dir)) GTEST_SKIP() << "corpus not present";
  std::vector<GsRun> runs;
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(dir)) paths.push_back(e.path());
  // A directory is listed in no fixed order; sorting makes the runs and their failures come in the
  // same order each time.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    auto src = common::FileReadSeeker::Open(path.string());
    if (!src) continue;
    auto p = core::NewParser(std::move(src).value());
    if (!p) continue;
    pdfprobe::WalkColour(**p, [&runs](const pdfprobe::ColourItem& item) {
      auto s = core::As<core::PdfObjectStream>(item.value);
      if (!item.isFunction || !s) return;
      auto type = core::As<core::PdfObjectInteger>(s->Get("FunctionType"));
      // The domain may be given by reference, so it is traced to the array before the cast.
      auto domain = core::As<core::PdfObjectArray>(core::TraceToDirectObject(s->Get("Domain")));
      if (!type || type->val != 4 || !domain) return;
      auto data = core::DecodeStream(*s);
      auto d = domain->ToFloat64Array();
      if (!data || !d) return;
      std::string text(data->begin(), data->end());
      // A domain holds a low and a high bound per input, hence half as many inputs as numbers.
      std::size_t n = d->size() / 2;
      // Each bit of mask picks the low or high bound of one input: the domain [0 1 0 255] gives
      // (0, 0), (1, 0), (0, 255) and (1, 255). The exponent is capped at 4, so at most 16 corners
      // run, and inputs from the fifth on stay at their low bound.
      for (std::size_t mask = 0; mask < (std::size_t{1} << std::min<std::size_t>(n, 4)); ++mask) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = (*d)[2 * i + ((mask >> i & 1) ? 1 : 0)];
        runs.push_back({text, x});
      }
      // And a point inside, where branches on thresholds take their other side.
      std::vector<double> mid(n);
      // The point lies at 0.375 of each range: 0.375 in [0 1], -0.25 in [-1 1].
      for (std::size_t i = 0; i < n; ++i) mid[i] = (*d)[2 * i] + ((*d)[2 * i + 1] - (*d)[2 * i]) * 0.375;
      runs.push_back({text, mid});
    });
  }
  // Files and functions that cannot be read are passed over above; without this check the test
  // could pass with nothing compared.
  ASSERT_FALSE(runs.empty());
  compareAll(runs);
}

}  // namespace
}  // namespace doriziveze::ps
