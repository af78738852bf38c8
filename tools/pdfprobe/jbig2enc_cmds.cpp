// pdfprobe command of the JBIG2 encoder:
//   jbig2enc [--file] [--tpgdon] [--classify haus|correlation] PBM...
//     P4 images (several only with --file) as generic pages, or as classified pages by that
//     method with the default settings, as JBIG2 data on standard output (embedded form
//     unless --file); rows are taken as stored, pad bits included.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doriziveze/internal/jbig2/document/document.h"
#include "doriziveze/internal/jbig2/encoder/classer/classer.h"
#include "fileutil/regular_file.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze::internal::jbig2;

doriziveze::common::Result<bitmap::BitmapPtr> readPBM(const std::string& path) {
  if (auto size = fileutil::CheckRegularFile(path); !size) return size.error();
  std::ifstream in(path, std::ios::binary);
  if (!in) return doriziveze::common::Error("cannot open " + path);
  std::string magic;
  std::int64_t w = 0, h = 0;
  in >> magic;
  // Comment lines between the fields.
  auto field = [&](std::int64_t& v) {
    for (;;) {
      in >> std::ws;
      if (in.peek() == '#') {
        std::string line;
        std::getline(in, line);
        continue;
      }
      in >> v;
      return;
    }
  };
  field(w);
  field(h);
  if (magic != "P4" || !in || w <= 0 || h <= 0) return doriziveze::common::Error("not a P4 image: " + path);
  in.get();
  std::vector<std::uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bitmap::NewWithData(w, h, std::move(body));
}

int jbig2encCmd(const Args& a) {
  bool file = false, tpgdon = false;
  int method = -1;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < a.words.size(); ++i) {
    const std::string& w = a.words[i];
    if (w == "--file") {
      file = true;
    } else if (w == "--tpgdon") {
      tpgdon = true;
    } else if (w == "--classify" && i + 1 < a.words.size()) {
      const std::string& m = a.words[++i];
      if (m == "haus") {
        method = encoder::classer::RankHaus;
      } else if (m == "correlation") {
        method = encoder::classer::Correlation;
      } else {
        return Fail("unknown method " + m);
      }
    } else {
      paths.push_back(w);
    }
  }
  if (paths.empty()) return Fail("usage: jbig2enc [--file] [--tpgdon] [--classify haus|correlation] PBM...");
  auto doc = document::InitEncodeDocument(file);
  for (const auto& p : paths) {
    auto bm = readPBM(p);
    if (!bm) return Fail(bm.error().message());
    auto s = method < 0 ? doc->AddGenericPage(*bm, tpgdon) : doc->AddClassifiedPage(*bm, method);
    if (!s) return Fail(s.error().message());
  }
  auto out = doc->Encode();
  if (!out) return Fail(out.error().message());
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}

Registration rJbig2enc{{"jbig2enc", "jbig2enc [--file] [--tpgdon] [--classify haus|correlation] PBM...  JBIG2 data",
                        &jbig2encCmd}};

}  // namespace
}  // namespace pdfprobe
