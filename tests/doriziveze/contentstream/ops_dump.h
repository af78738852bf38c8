// Operations as one canonical line each, for comparing parser results in tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "doriziveze/contentstream/inline_image.h"
#include "doriziveze/contentstream/parser.h"

namespace doriziveze::contentstream {

// The prefixes keep kinds apart that would otherwise print alike: the integer 1 gives "i1" and the
// real 1.0 gives "r1". Arrays and dictionaries recurse. The pointer must not be null.
inline std::string DumpObject(const core::PdfObjectPtr& o) {
  using core::PdfObjectKind;
  switch (o->Kind()) {
    case PdfObjectKind::Integer: return "i" + o->WriteString();
    case PdfObjectKind::Float: return fmt::format("r{:g}", core::As<core::PdfObjectFloat>(o)->val);
    case PdfObjectKind::String: {
      // The value is written raw, without escaping, so expected texts hold the actual bytes; "h"
      // marks strings that were written in hex.
      auto s = std::static_pointer_cast<core::PdfObjectString>(o);
      return (s->isHex ? "h(" : "(") + s->val + ")";
    }
    case PdfObjectKind::Name: return "/" + core::As<core::PdfObjectName>(o)->val;
    case PdfObjectKind::Array: {
      std::string r = "[";
      for (const auto& e : core::As<core::PdfObjectArray>(o)->vec) r += DumpObject(e) + " ";
      return r + "]";
    }
    case PdfObjectKind::Dictionary: {
      auto d = core::As<core::PdfObjectDictionary>(o);
      std::string r = "<<";
      // Entries follow the order of keys, without sorting.
      for (const auto& k : d->keys) r += "/" + k + " " + DumpObject(d->Get(k)) + " ";
      return r + ">>";
    }
    case PdfObjectKind::Foreign: {
      // The cast is unchecked: a foreign object is taken to be an inline image.
      auto& img = static_cast<const ContentStreamInlineImage&>(*o);
      return "img(" + std::string(img.stream.begin(), img.stream.end()) + ")";
    }
    default: return o->WriteString();
  }
}

// Operands come before their operator, as in the stream itself: "q 1 w" gives "q;i1 w;".
inline std::string DumpOps(const ContentStreamOperations& ops) {
  std::string r;
  for (const auto& op : ops) {
    for (auto p : op.Params) r += DumpObject(p.ToObject()) + " ";
    r += op.Operand + ";";
  }
  return r;
}

// A content stream that parses cleanly and the dump of the operations it gives.
struct ParseCase {
  const char* name;
  std::string content;
  const char* want;
};

// An error does not stop the comparison, so a failing case also shows the operations parsed up to
// then.
inline void ExpectParses(const ParseCase& c) {
  SCOPED_TRACE(c.name);
  ContentStreamParser p(c.content);
  auto r = p.Parse();
  EXPECT_TRUE(r.err.ok()) << r.err.error().message();
  EXPECT_EQ(DumpOps(r.ops), c.want);
}

}  // namespace doriziveze::contentstream
