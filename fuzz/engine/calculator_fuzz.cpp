// Parses and runs a calculator program under the fuzzing limits. The first line holds up to
// eight input numbers; the rest is the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "doriziveze/ps/parser.h"
#include "doriziveze/ps/ps.h"

using namespace doriziveze;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 14)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto nl = text.find('\n');
  std::string first = nl == std::string::npos ? std::string() : text.substr(0, nl);
  // Without a newline the whole text is the program, and it runs with no inputs.
  std::string program = nl == std::string::npos ? text : text.substr(nl + 1);
  std::vector<ps::PSObject> in;
  const char* p = first.c_str();
  while (*p && in.size() < 8) {
    char* end = nullptr;
    double v = std::strtod(p, &end);
    // strtod leaves end at p when it finds no number; without this break the loop would never
    // advance. A line of "1 2.5 x" gives 1 and 2.5, then stops.
    if (end == p) break;
    in.push_back(ps::MakeReal(v));
    p = end;
  }
  const auto& limits = common::Limits::Fuzzing();
  auto prog = ps::NewPSParser(common::ToBytes(program), limits)->Parse();
  if (!prog) return 0;
  (void)(*prog)->String();
  (void)(*prog)->DebugString();
  // One executor serves both runs, so the second meets any state the first left behind, even after
  // an error.
  auto ex = ps::NewPSExecutor(*prog, limits);
  for (int run = 0; run < 2; ++run) {
    auto out = ex->Execute(in);
    if (!out) continue;
    ps::PSStack s;
    for (const auto& o : *out) (void)s.Push(o);
    (void)s.DebugString();
    (void)ps::PSObjectArrayToFloat64Array(*out);
  }
  return 0;
}
