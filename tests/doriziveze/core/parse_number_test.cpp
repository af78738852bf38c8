/*
 * Runs ParseNumber on short inputs and checks the value as written back, the bytes left unread and
 * the kind of object made.
 */
#include <gtest/gtest.h>

#include "doriziveze/common/byte_source.h"
#include "doriziveze/core/buffered_reader.h"

namespace doriziveze::core {
namespace {

TEST(ParseNumber, Table) {
  struct Case {
    const char* input;
    const char* want;  // WriteString of the result
    const char* rest;  // what stays unread
  };
  // Malformed numbers give 0, not an error. In 12-3 the whole text is consumed, while the second
  // minus of --5 stops the read and leaves -5. 1e400 is too large for a double, and twenty nines
  // for 64 bits.
  static const Case kCases[] = {
      {"+17 ", "17", " "},       {"3.14]", "3.14", "]"},   {"12-3", "0", ""},
      {".5", "0.5", ""},         {"1e400", "0", ""},       {"-5", "-5", ""},
      {"--5", "0", "-5"},        {"1e-5", "0.00001", ""},  {"1.2.3", "0", ""},
      {"", "0", ""},             {"99999999999999999999", "0", ""},
      {"-0.25/X", "-0.25", "/X"}, {"5E", "0", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    common::MemoryReadSeeker src(common::ToBytes(c.input));
    BufferedReader r(&src);
    auto n = ParseNumber(r);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)->WriteString(), c.want);
    std::string rest;
    while (auto b = r.ReadByte()) rest.push_back(static_cast<char>(*b));
    EXPECT_EQ(rest, c.rest);
  }
  common::MemoryReadSeeker src(common::ToBytes("1.5"));
  BufferedReader r(&src);
  EXPECT_EQ((*ParseNumber(r))->Kind(), PdfObjectKind::Float);
}

}  // namespace
}  // namespace doriziveze::core
