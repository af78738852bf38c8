/*
 * Checks how query parameters are merged into a path that may already have a query and a fragment.
 * The existing query is decoded, the new values replace those of the same name, and the result is
 * encoded again with its names in sorted order. Input that cannot be decoded comes back unchanged.
 */
#include "tmplfuncs/query_params.h"

#include <gtest/gtest.h>

namespace tmplfuncs {
namespace {

TEST(AddQueryParamsToPathTest, SetsParametersAndRewritesTheQuery) {
  struct Case {
    const char* name;
    const char* path;
    const char* params;
    const char* want;
  };
  // Parameters are split at commas, and an item counts only with exactly one equals sign. A bad
  // escape stops the whole edit, so c=2 is not added to a=%zz&b=1, whereas a semicolon loses just
  // its own pair and c=3 survives.
  static const Case kCases[] = {
      {"empty parameters", "/files?type=email&offset=500", "", "/files?type=email&offset=500"},
      {"next page keeps the type", "/files?type=email&offset=500", "offset=1000",
       "/files?offset=1000&type=email"},
      {"adds to a path without query", "/files", "offset=500", "/files?offset=500"},
      {"item without equals is ignored", "/files", "text=a,b", "/files?text=a"},
      {"item with two equals is ignored", "/files?text=x", "text=a=b", "/files?text=x"},
      {"replaces every earlier value", "/files?a=1&a=2", "a=3", "/files?a=3"},
      {"values are encoded", "/files?type=email", "text=a b&c", "/files?text=a+b%26c&type=email"},
      {"existing values decode then encode", "/files?path=%2Fhome%2Fx+y", "offset=0",
       "/files?offset=0&path=%2Fhome%2Fx+y"},
      {"fragment is kept", "/files?a=1#top", "b=2", "/files?a=1&b=2#top"},
      {"undecodable pair is dropped", "/files?a=%zz&b=1", "c=2", "/files?a=%zz&b=1"},
      {"bad escape in the path", "/fi%zzles?a=1", "b=2", "/fi%zzles?a=1"},
      {"control character", "/files\n?a=1", "b=2", "/files\n?a=1"},
      {"pair with semicolon is dropped", "/files?a=1;b=2&c=3", "d=4", "/files?c=3&d=4"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddQueryParamsToPath(c.path, c.params), c.want);
  }
}

TEST(AddQueryParamsToPathTest, SetQueryParamTakesTheWholeText) {
  // Commas and equals signs are part of the value here, not separators.
  EXPECT_EQ(SetQueryParam("/files?type=email&offset=500", "text", "a,b=c"),
            "/files?offset=500&text=a%2Cb%3Dc&type=email");
  EXPECT_EQ(SetQueryParam("/files?type=%", "text", "x"), "/files?type=%");
}

TEST(AddQueryParamsToPathTest, EscapesForQueryAndPath) {
  // A space becomes a plus in a query but %20 in a path, where slashes also stay; é is escaped as
  // its two UTF-8 bytes.
  EXPECT_EQ(QueryEscape("a b/c&é"), "a+b%2Fc%26%C3%A9");
  EXPECT_EQ(PathEscape("/a b/c&é"), "/a%20b/c%26%C3%A9");
}

}  // namespace
}  // namespace tmplfuncs
