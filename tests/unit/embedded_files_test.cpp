// The If-None-Match reader of the embedded file server.
#include <gtest/gtest.h>

#include "web/conditional_requests.h"

namespace tarnwell::web {
namespace {

TEST(EmbeddedFilesTest, IfNoneMatch) {
  struct Case {
    const char* value;
    bool match;
  } cases[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true},
      {"*", true},       {"\"abcd\"", false}, {"abc", false},
      {"", false},       {"\"ABC\"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IfNoneMatchMatches(c.value, "\"abc\""), c.match) << c.value;
}

}  // namespace
}  // namespace tarnwell::web
