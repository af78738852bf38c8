// Test helpers for colour spaces and functions: a small document built from object bodies,
// whose objects come back as the reader hands them (references resolve through its parser).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../core/pdf_builder.h"
#include "doriziveze/core/parser.h"

namespace doriziveze::model::testing {

// A stream object body with a correct /Length; `dict` is the inside of the dictionary.
inline std::string StreamBody(const std::string& dict, const std::string& data) {
  return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

class Doc {
 public:
  explicit Doc(const std::vector<std::string>& bodies, const common::Limits& limits = common::Limits::Default()) {
    auto p = core::testing::Open(core::testing::BuildPdf(bodies).bytes, limits);
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (p) parser_ = std::move(*p);
  }
  // Object n as the parser gives it (an indirect object or a stream).
  core::PdfObjectPtr Obj(int n) {
    if (!parser_) return nullptr;
    auto o = parser_->LookupByNumber(n);
    EXPECT_TRUE(o) << "object " << n;
    return o ? *o : nullptr;
  }
  // The object inside indirect object n.
  core::PdfObjectPtr Inner(int n) {
    auto io = core::As<core::PdfIndirectObject>(Obj(n));
    return io ? io->Inner : Obj(n);
  }
  core::PdfParser& Parser() { return *parser_; }

 private:
  std::unique_ptr<core::PdfParser> parser_;
};

}  // namespace doriziveze::model::testing
