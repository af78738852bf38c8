// pdfprobe: a developer tool over the PDF engine's object layer (not a command of velmorandi).
//   pdfprobe info FILE            version, cross-reference kind and entries, trailer, encryption
//   pdfprobe object FILE N        object N in PDF syntax (a stream: its dictionary, then its length)
//   pdfprobe stream FILE N        the decoded data of stream N on standard output
//   pdfprobe objects FILE         every object, one line each: number, kind, and failures
//   pdfprobe filter NAME [PARMS]  standard input through filter NAME with decode parameters
//                                 PARMS given in PDF syntax, for example "<</Predictor 12/Columns 4>>"
//   --password PW (before the command) opens an encrypted FILE with that password; without it
//                                 the empty password is tried.
// Output is plain and stable; errors go to standard error with exit status 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"

namespace {

using namespace doriziveze;

int fail(const std::string& what) {
  std::fprintf(stderr, "pdfprobe: %s\n", what.c_str());
  return 1;
}

common::Result<std::unique_ptr<core::PdfParser>> open(const std::string& path, const std::string* password) {
  auto src = common::FileReadSeeker::Open(path);
  if (!src) return src.error();
  auto p = core::NewParser(std::move(src).value());
  if (!p) return p;
  auto enc = (*p)->IsEncrypted();
  if (!enc || !*enc) return p;
  auto ok = (*p)->Decrypt(password ? *password : "");
  if (!ok) return ok.error();
  if (!*ok && password) return common::Error("password not accepted");
  return p;
}

const char* kindName(const core::PdfObjectPtr& o) {
  using K = core::PdfObjectKind;
  if (!o) return "absent";
  switch (o->Kind()) {
    case K::Bool: return "bool";
    case K::Integer: return "integer";
    case K::Float: return "float";
    case K::String: return "string";
    case K::Name: return "name";
    case K::Array: return "array";
    case K::Dictionary: return "dictionary";
    case K::Null: return "null";
    case K::Reference: return "reference";
    case K::IndirectObject: return "indirect";
    case K::Stream: return "stream";
    default: return "other";
  }
}

void writeBytes(const common::Bytes& b) {
  std::fwrite(b.data(), 1, b.size(), stdout);
}

int info(core::PdfParser& p) {
  std::printf("version: %s\n", p.PdfVersion().String().c_str());
  auto t = p.GetXrefType();
  std::printf("xref: %s\n", !t ? "none" : *t == core::XrefTypeTableEntry ? "table" : "stream");
  std::printf("entries: %zu\n", p.GetXrefTable().ObjectMap.size());
  for (auto n : p.GetObjectNums()) {
    const auto& e = p.GetXrefTable().ObjectMap.at(n);
    if (e.XType == core::XrefTypeTableEntry) {
      std::printf("  %lld: offset %lld gen %lld\n", static_cast<long long>(n), static_cast<long long>(e.Offset),
                  static_cast<long long>(e.Generation));
    } else {
      std::printf("  %lld: in stream %lld index %lld\n", static_cast<long long>(n),
                  static_cast<long long>(e.OsObjNumber), static_cast<long long>(e.OsObjIndex));
    }
  }
  std::printf("trailer: %s\n", p.GetTrailer() ? p.GetTrailer()->WriteString().c_str() : "none");
  auto enc = p.IsEncrypted();
  if (!enc) {
    std::printf("encrypted: error: %s\n", enc.error().message().c_str());
  } else {
    std::printf("encrypted: %s\n", !*enc ? "no" : p.IsAuthenticated() ? "yes, authenticated" : "yes, not authenticated");
  }
  return 0;
}

int object(core::PdfParser& p, std::int64_t n) {
  auto o = p.LookupByNumber(n);
  if (!o) return fail(o.error().message());
  if (auto s = core::As<core::PdfObjectStream>(*o)) {
    std::printf("%s\nstream %zu bytes\n", s->Dict->WriteString().c_str(), s->Stream.size());
  } else if (auto io = core::As<core::PdfIndirectObject>(*o)) {
    std::printf("%s\n", io->Inner ? io->Inner->WriteString().c_str() : "null");
  } else {
    std::printf("%s\n", (*o)->WriteString().c_str());
  }
  return 0;
}

int stream(core::PdfParser& p, std::int64_t n) {
  auto o = p.LookupByNumber(n);
  if (!o) return fail(o.error().message());
  auto s = core::As<core::PdfObjectStream>(*o);
  if (!s) return fail("object " + std::to_string(n) + " is not a stream");
  auto d = core::DecodeStream(*s);
  if (!d) return fail(d.error().message());
  writeBytes(*d);
  return 0;
}

int objects(core::PdfParser& p) {
  for (auto n : p.GetObjectNums()) {
    auto o = p.LookupByNumber(n);
    if (!o) {
      std::printf("%lld: error: %s\n", static_cast<long long>(n), o.error().message().c_str());
      continue;
    }
    std::printf("%lld: %s", static_cast<long long>(n), kindName(*o));
    if (auto s = core::As<core::PdfObjectStream>(*o)) {
      auto d = core::DecodeStream(*s);
      if (d) {
        std::printf(" decoded %zu", d->size());
      } else {
        std::printf(" decode error: %s", d.error().message().c_str());
      }
    }
    std::printf("\n");
  }
  return 0;
}

int filter(const std::string& name, const std::string& parms) {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::string text = "1 0 obj\n<</Filter /" + name + (parms.empty() ? "" : "/DecodeParms " + parms) + ">>\nendobj\n";
  auto lp = core::NewLexingParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(text)));
  auto io = lp->ParseIndirectObject();
  if (!io) return fail("bad parameters: " + io.error().message());
  auto dict = core::As<core::PdfObjectDictionary>(core::As<core::PdfIndirectObject>(*io)->Inner);
  if (!dict) return fail("bad parameters");
  core::PdfObjectStream s;
  s.Dict = dict;
  s.Stream = common::ToBytes(input);
  auto d = core::DecodeStream(s);
  if (!d) return fail(d.error().message());
  writeBytes(*d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string usage =
      "usage: pdfprobe [--password PW] info|objects FILE | object|stream FILE N | filter NAME [PARMS]";
  std::string password;
  const std::string* pw = nullptr;
  if (argc > 2 && std::string(argv[1]) == "--password") {
    password = argv[2];
    pw = &password;
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) return fail(usage);
  std::string cmd = argv[1];
  if (cmd == "filter") return filter(argv[2], argc > 3 ? argv[3] : "");
  auto p = open(argv[2], pw);
  if (!p) return fail(p.error().message());
  if (cmd == "info") return info(**p);
  if (cmd == "objects") return objects(**p);
  if ((cmd == "object" || cmd == "stream") && argc > 3) {
    std::int64_t n = std::stoll(argv[3]);
    return cmd == "object" ? object(**p, n) : stream(**p, n);
  }
  return fail(usage);
}
