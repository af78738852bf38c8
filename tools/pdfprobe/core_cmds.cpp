// pdfprobe commands over the object layer:
//   info FILE            version, cross-reference kind and entries, trailer, encryption (also
//                        of an encrypted file no password opens)
//   object FILE N        object N in PDF syntax (a stream: its dictionary, then its length)
//   stream FILE N        the decoded data of stream N on standard output
//   objects FILE         every object, one line each: number, kind, and failures
//   filter NAME [PARMS]  standard input through filter NAME with decode parameters
//                        PARMS given in PDF syntax, for example "<</Predictor 12/Columns 4>>"
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"
#include "doriziveze/core/stream_encoder.h"
#include "probe.h"

namespace pdfprobe {
namespace {

using namespace doriziveze;

// A null pointer gives "absent", which keeps it apart from a PDF null object, printed as "null". A
// kind without a case here prints as "other".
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

// Reads the parser's tables and looks up no object by number, so it can run on a parser opened
// without a valid password. An encryption error is printed as one of the values and still ends
// with exit code 0.
int info(core::PdfParser& p) {
  std::printf("version: %s\n", p.PdfVersion().String().c_str());
  auto t = p.GetXrefType();
  std::printf("xref: %s\n", !t ? "none" : *t == core::XrefTypeTableEntry ? "table" : "stream");
  std::printf("entries: %zu\n", p.GetXrefTable().ObjectMap.size());
  for (auto n : p.GetObjectNums()) {
    // at() throws for a missing key, so this relies on GetObjectNums naming only numbers that
    // ObjectMap holds.
    const auto& e = p.GetXrefTable().ObjectMap.at(n);
    if (e.XType == core::XrefTypeTableEntry) {
      // %lld needs long long, and the 64-bit integer type is plain long on some platforms, hence
      // the casts.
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
    // Authentication is asked about only once the file is known to be encrypted, so a plain file
    // prints "no".
    std::printf("encrypted: %s\n", !*enc ? "no" : p.IsAuthenticated() ? "yes, authenticated" : "yes, not authenticated");
  }
  return 0;
}

int object(core::PdfParser& p, std::int64_t n) {
  auto o = p.LookupByNumber(n);
  if (!o) return Fail(o.error().message());
  // The byte count is that of the data held in the stream object, before DecodeStream has run its
  // filters.
  if (auto s = core::As<core::PdfObjectStream>(*o)) {
    std::printf("%s\nstream %zu bytes\n", s->Dict->WriteString().c_str(), s->Stream.size());
  } else if (auto io = core::As<core::PdfIndirectObject>(*o)) {
    // Only the inner value is printed, without an "N G obj" frame. An indirect object with nothing
    // inside prints as null.
    std::printf("%s\n", io->Inner ? io->Inner->WriteString().c_str() : "null");
  } else {
    std::printf("%s\n", (*o)->WriteString().c_str());
  }
  return 0;
}

int stream(core::PdfParser& p, std::int64_t n) {
  auto o = p.LookupByNumber(n);
  if (!o) return Fail(o.error().message());
  auto s = core::As<core::PdfObjectStream>(*o);
  if (!s) return Fail("object " + std::to_string(n) + " is not a stream");
  // The data is decoded in full before the first byte goes out, so a stream that fails to decode
  // leaves no partial output from this command.
  auto d = core::DecodeStream(*s);
  if (!d) return Fail(d.error().message());
  WriteBytes(*d);
  return 0;
}

int objects(core::PdfParser& p) {
  for (auto n : p.GetObjectNums()) {
    auto o = p.LookupByNumber(n);
    // A failed lookup becomes that object's line and the loop goes on. One broken object hides
    // none of the others, and the exit code stays 0.
    if (!o) {
      std::printf("%lld: error: %s\n", static_cast<long long>(n), o.error().message().c_str());
      continue;
    }
    // The line is left open here so that the decode result can follow the kind, as in "7: stream
    // decoded 512"; the newline comes at the end of the loop body.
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

// Builds a stream object in memory from the parameters and standard input, so the bytes take the
// same DecodeStream path as a stream read from a file.
int filter(const std::string& name, const std::string& parms) {
  // istreambuf_iterator passes every byte on, where istream_iterator would skip white space and
  // damage binary input. The extra parentheses stop the line from being parsed as a function
  // declaration.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto dict = ParseFilterDict(name, parms);
  if (!dict) return Fail(dict.error().message());
  core::PdfObjectStream s;
  s.Dict = dict->dict;
  s.Stream = common::ToBytes(input);
  auto d = core::DecodeStream(s);
  if (!d) return Fail(d.error().message());
  WriteBytes(*d);
  return 0;
}


// Adapts a function on a parser to the plain function pointer a Registration takes; Fn is a
// template argument because such a pointer can carry no state. The parser belongs to p and lives
// until Fn returns.
template <int (*Fn)(core::PdfParser&), bool kAllowLocked = false>
int withParser(const Args& a) {
  if (a.words.size() != 1) return Fail("usage: pdfprobe COMMAND FILE");
  auto p = OpenParser(a.words[0], a.password, kAllowLocked);
  if (!p) return Fail(p.error().message());
  return Fn(**p);
}

// As withParser, with the object number as a second argument. It leaves OpenParser's third
// argument at its default, so only info asks for locked files to be accepted.
template <int (*Fn)(core::PdfParser&, std::int64_t)>
int withObject(const Args& a) {
  if (a.words.size() != 2) return Fail("usage: pdfprobe COMMAND FILE N");
  auto p = OpenParser(a.words[0], a.password);
  if (!p) return Fail(p.error().message());
  return Fn(**p, std::stoll(a.words[1]));
}

// This command has its own wrapper because it opens no file. A missing PARMS is passed on as an
// empty string.
int filterCmd(const Args& a) {
  if (a.words.empty() || a.words.size() > 2) return Fail("usage: pdfprobe filter NAME [PARMS]");
  return filter(a.words[0], a.words.size() > 1 ? a.words[1] : "");
}

// These objects are built during static initialization, and they are the only use of the functions
// above: a command without its line here can't be reached from this code.
Registration rInfo{{"info", "info FILE", &withParser<info, true>}};
Registration rObjects{{"objects", "objects FILE", &withParser<objects>}};
Registration rObject{{"object", "object FILE N", &withObject<object>}};
Registration rStream{{"stream", "stream FILE N", &withObject<stream>}};
Registration rFilter{{"filter", "filter NAME [PARMS]", &filterCmd}};

}  // namespace
}  // namespace pdfprobe
