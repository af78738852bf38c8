/*
 * Fixes the text and identity of the process errors. Error and Errorf start a chain, while Wrap
 * and Wrapf put a new step in front of a cause, joined by a full stop. The "[JBIG2]" header
 * appears once, at the front of the outermost text.
 */
#include "doriziveze/internal/jbig2/errors/process_error.h"

#include <gtest/gtest.h>

#include "doriziveze/common/byte_source.h"

namespace doriziveze::internal::jbig2::errors {
namespace {

TEST(ProcessError, Texts) {
  EXPECT_EQ(Error("Blit", "").message(), "[JBIG2]Process: Blit");
  EXPECT_EQ(Error("IntSlice.Add", "slice not defined").message(),
            "[JBIG2]Process: IntSlice.Add Message: slice not defined");
  EXPECT_EQ(Errorf("IntSlice.Get", "index: {} out of range", 3).message(),
            "[JBIG2]Process: IntSlice.Get Message: index: 3 out of range");
  // With no cause to wrap, the result reads just like a plain Error.
  EXPECT_EQ(Wrap(nullptr, "decodePage", "none").message(), "[JBIG2]Process: decodePage Message: none");
  // A foreign cause keeps its text as it is, and an empty message leaves out the "Message:" part.
  EXPECT_EQ(Wrap(common::Error(common::ErrEOF), "GetUnpaddedData", "").message(),
            "[JBIG2]Process: GetUnpaddedData. EOF");
  EXPECT_EQ(Wrap(Error("WriteBit", "invalid bit value"), "GetUnpaddedData", "").message(),
            "[JBIG2]Process: GetUnpaddedData. Process: WriteBit Message: invalid bit value");
}

TEST(ProcessError, ChainShowsTheHeaderOnceAndKeepsTheCause) {
  common::Error inner = Error("inner", "bad");
  common::Error middle = Wrap(inner, "middle", "");
  common::Error outer = Wrapf(middle, "outer", "at {}", 7);
  EXPECT_EQ(outer.message(), "[JBIG2]Process: outer Message: at 7. Process: middle. Process: inner Message: bad");
  // The process identity is found on the outer value, whatever text was added.
  EXPECT_TRUE(common::Is(outer, ErrProcess));
  // The copy inside the chain has lost its header; the caller's own value keeps it.
  const common::Error* innermost = outer.cause()->cause();
  ASSERT_NE(innermost, nullptr);
  EXPECT_EQ(innermost->message(), "Process: inner Message: bad");
  EXPECT_EQ(inner.message(), "[JBIG2]Process: inner Message: bad");
  // An identity below the chain stays visible.
  EXPECT_TRUE(common::Is(Wrap(Wrap(common::Error(common::ErrEOF), "a", ""), "b", ""), common::ErrEOF));
}

}  // namespace
}  // namespace doriziveze::internal::jbig2::errors
