// JBIG2 commands:
//   jbig2 [--globals G] FILE [PAGE]  page PAGE (every page when absent) of the JBIG2 file or
//                                    embedded stream FILE, with the global segments of G, as
//                                    binary PBM (1 = black, pad bits 0), one after another
#include <fstream>
#include <iterator>
#include <string>

#include <fmt/format.h>

#include "doriziveze/internal/jbig2/jbig2.h"
#include "fileutil/regular_file.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;
namespace jb = doriziveze::internal::jbig2;

common::Result<std::vector<std::uint8_t>> readFile(const std::string& path) {
  if (auto size = fileutil::CheckRegularFile(path); !size) return size.error();
  std::ifstream f(path, std::ios::binary);
  if (!f) return common::Error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int jbig2Cmd(const Args& a) {
  std::vector<std::string> words = a.words;
  std::string globalsPath;
  if (words.size() >= 2 && words[0] == "--globals") {
    globalsPath = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.empty() || words.size() > 2) return Fail("usage: pdfprobe jbig2 [--globals G] FILE [PAGE]");
  auto data = readFile(words[0]);
  if (!data) return Fail(data.error().message());
  std::shared_ptr<jb::Globals> globals;
  jb::document::Globals docGlobals;
  if (!globalsPath.empty()) {
    auto g = readFile(globalsPath);
    if (!g) return Fail(g.error().message());
    auto decoded = jb::DecodeGlobals(*g);
    if (!decoded) return Fail(decoded.error().message());
    globals = *decoded;
    docGlobals = globals->ToDocumentGlobals();
  }
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data).value());
  auto d = jb::decoder::Decode(bytes, jb::decoder::Parameters{}, globals ? &docGlobals : nullptr);
  if (!d) return Fail(d.error().message());
  std::int64_t first = 1;
  auto last = (*d)->PageNumber();
  if (!last) return Fail(last.error().message());
  if (words.size() == 2) {
    try {
      first = std::stoll(words[1]);
    } catch (...) {
      return Fail("PAGE must be a number");
    }
    *last = first;
  }
  for (std::int64_t p = first; p <= *last; ++p) {
    auto bm = (*d)->PageBitmap(p, "decodePage");
    if (!bm) return Fail(bm.error().message());
    auto copy = (*bm)->Copy();
    if (!copy) return Fail(copy.error().message());
    (*copy)->SetPadBits(0);
    const std::string head = fmt::format("P4\n{} {}\n", (*copy)->Width, (*copy)->Height);
    common::Bytes out(head.begin(), head.end());
    out.insert(out.end(), (*copy)->Data.begin(), (*copy)->Data.end());
    WriteBytes(out);
  }
  return 0;
}

Registration rJbig2{{"jbig2", "jbig2 [--globals G] FILE [PAGE]", &jbig2Cmd}};

}  // namespace
}  // namespace pdfprobe
