// Test helpers: small PDF files assembled from object bodies with a correct cross-reference
// table, and damage helpers, so that a damage case is a few lines long.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/parser.h"

namespace doriziveze::core::testing {

struct BuiltPdf {
  std::string bytes;
  std::vector<std::size_t> offsets;  // offset of object i+1
  std::size_t xrefStart = 0;
};

// Objects numbered from 1; `trailerExtra` goes inside the trailer dictionary.
inline BuiltPdf BuildPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "",
                         const std::string& header = "%PDF-1.4\n") {
  BuiltPdf b;
  b.bytes = header;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    b.offsets.push_back(b.bytes.size());
    b.bytes += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  b.xrefStart = b.bytes.size();
  b.bytes += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : b.offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    b.bytes += line;
  }
  b.bytes += "trailer\n<</Size " + std::to_string(bodies.size() + 1) + " " + trailerExtra + ">>\nstartxref\n" +
             std::to_string(b.xrefStart) + "\n%%EOF\n";
  return b;
}

inline common::Result<std::unique_ptr<PdfParser>> Open(const std::string& bytes,
                                                       const Limits& limits = Limits::Default()) {
  return NewParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(bytes)), limits);
}

inline std::unique_ptr<PdfParser> Lexer(const std::string& bytes) {
  return NewLexingParser(std::make_unique<common::MemoryReadSeeker>(common::ToBytes(bytes)));
}

// Replaces the first occurrence of `from` by `to` (same length keeps offsets valid).
inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Points the table entry that says `from` at `to` instead.
inline std::string MoveEntry(const std::string& bytes, std::size_t from, std::size_t to) {
  char a[16], b[16];
  std::snprintf(a, sizeof a, "%010zu", from);
  std::snprintf(b, sizeof b, "%010zu", to);
  return Replace(bytes, a, b);
}

// The inner object of a lookup's indirect object, or the object itself.
inline PdfObjectPtr Inner(const PdfObjectPtr& o) {
  if (auto io = As<PdfIndirectObject>(o)) return io->Inner;
  return o;
}

}  // namespace doriziveze::core::testing
