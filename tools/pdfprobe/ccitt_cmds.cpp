// Encoding commands, for shell round trips through a filter's encoder:
//   encode NAME [PARMS]  standard input through the EncodeBytes of filter NAME with decode
//                        parameters PARMS (a PDF dictionary), the result on standard output
#include <cstdio>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

int encodeCmd(const Args& a) {
  if (a.words.empty() || a.words.size() > 2) return Fail("usage: pdfprobe encode NAME [PARMS]");
  const std::string parms = a.words.size() > 1 ? a.words[1] : "";
  std::string input;
  std::vector<char> block(1 << 16);
  for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), stdin)) > 0;) input.append(block.data(), n);
  if (std::ferror(stdin)) return Fail("cannot read standard input");
  auto dict = ParseFilterDict(a.words[0], parms);
  if (!dict) return Fail(dict.error().message());
  core::PdfObjectStream s;
  s.Dict = dict->dict;
  auto enc = core::NewEncoderFromStream(s);
  if (!enc) return Fail(enc.error().message());
  auto out = (*enc)->EncodeBytes(common::ToBytes(input));
  if (!out) return Fail(out.error().message());
  WriteBytes(*out);
  return 0;
}

Registration rEncode{{"encode", "encode NAME [PARMS]", &encodeCmd}};

}  // namespace
}  // namespace pdfprobe
