/*
 * Checks how conditional request headers are judged against a file's modification time, in three
 * tables. The first runs EvaluatePreconditions over combinations of method, headers and time, and
 * so fixes which header wins when several are present. The other two call IfNoneMatchMatches and
 * IfRangeHolds directly for list syntax and for the date forms of If-Range. The tables share the
 * date constants below and keep no other state.
 */
#include "web/conditional_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::web {
namespace {

// HTTP dates carry whole seconds, so kBefore and kAfter, one second to either side, test the
// comparison right at its boundary.
constexpr std::time_t kModified = 1797912211;  // Tue, 22 Dec 2026 04:03:31 GMT
constexpr std::string_view kAt = "Tue, 22 Dec 2026 04:03:31 GMT";
constexpr std::string_view kBefore = "Tue, 22 Dec 2026 04:03:30 GMT";
constexpr std::string_view kAfter = "Tue, 22 Dec 2026 04:03:32 GMT";
// A header that was not sent, as opposed to one sent with a blank value.
constexpr std::optional<std::string_view> kNone;

TEST(PreconditionsTest, OrderAndMethods) {
  struct Case {
    std::string name;
    std::string method;
    // Earlier headers take precedence. A star in If-Match passes and hides a failing
    // If-Unmodified-Since, but a blank If-Match leaves the date to decide, hence kFailed with
    // kBefore.
    std::optional<std::string_view> if_match, if_unmodified_since, if_none_match, if_modified_since;
    // Zero means the time is unknown; date conditions are then skipped and the request proceeds.
    std::time_t mtime;
    // A matching If-None-Match gives kNotModified for GET and HEAD but kFailed for PUT.
    Precondition expected;
  } cases[] = {
      {"nothing asked", "GET", kNone, kNone, kNone, kNone, kModified, Precondition::kProceed},
      {"if-match tag fails without a date", "GET", "\"a\"", kNone, kNone, kNone, 0,
       Precondition::kFailed},
      {"if-match star", "PUT", "*", kNone, kNone, kNone, 0, Precondition::kProceed},
      {"blank if-match asks nothing", "GET", " ", kBefore, kNone, kNone, kModified,
       Precondition::kFailed},
      {"if-match star hides if-unmodified-since", "GET", "*", kBefore, kNone, kNone, kModified,
       Precondition::kProceed},
      {"unmodified since a later date", "DELETE", kNone, kAfter, kNone, kNone, kModified,
       Precondition::kProceed},
      {"unmodified since an earlier date", "DELETE", kNone, kBefore, kNone, kNone, kModified,
       Precondition::kFailed},
      {"unmodified since, date padded", "GET", kNone, "  Tue, 22 Dec 2026 04:03:30 GMT ", kNone,
       kNone, kModified, Precondition::kFailed},
      {"unmodified since, unreadable date", "GET", kNone, "yesterday", kNone, kNone, kModified,
       Precondition::kProceed},
      {"unmodified since, time unknown", "GET", kNone, kBefore, kNone, kNone, 0,
       Precondition::kProceed},
      {"none-match star on get", "GET", kNone, kNone, "*", kNone, 0, Precondition::kNotModified},
      {"none-match star in a list, head", "HEAD", kNone, kNone, "\"a\", *", kNone, 0,
       Precondition::kNotModified},
      {"none-match star on put", "PUT", kNone, kNone, "*", kNone, 0, Precondition::kFailed},
      {"none-match tag hides if-modified-since", "GET", kNone, kNone, "\"a\"", kAt, kModified,
       Precondition::kProceed},
      {"modified since the same second", "GET", kNone, kNone, kNone, kAt, kModified,
       Precondition::kNotModified},
      {"modified since an earlier date", "GET", kNone, kNone, kNone, kBefore, kModified,
       Precondition::kProceed},
      {"modified since, time unknown", "GET", kNone, kNone, kNone, kAt, 0, Precondition::kProceed},
      {"modified since, not get or head", "POST", kNone, kNone, kNone, kAt, kModified,
       Precondition::kProceed},
      {"failure before not-modified", "GET", "\"a\"", kNone, "*", kNone, kModified,
       Precondition::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled by position, so the order here must follow the member order of RequestConditions.
    const RequestConditions conditions = {c.if_match, c.if_unmodified_since, c.if_none_match,
                                          c.if_modified_since};
    EXPECT_EQ(EvaluatePreconditions(c.method, conditions, c.mtime), c.expected);
  }
}

TEST(PreconditionsTest, TagListsWithoutATag) {
  struct Case {
    std::string list;
    bool match;
  } cases[] = {
      {"*", true},   {" * ", true},  {"\"a\", *", true},        {"\"\"", false}, {",", false},
      {"W/", false}, {"W/*", false}, {"\"a\", W/\"b\"", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(IfNoneMatchMatches(c.list, ""), c.match);
  }
}

// A date must equal the modification time exactly: kAfter fails here although it satisfies
// If-Unmodified-Since. An absent header holds even when the time is unknown, whereas a date does
// not.
TEST(PreconditionsTest, IfRange) {
  struct Case {
    std::optional<std::string_view> if_range;
    std::time_t mtime;
    bool holds;
  } cases[] = {
      {kNone, kModified, true},
      {kNone, 0, true},
      {kAt, kModified, true},
      {" Tue, 22 Dec 2026 04:03:31 GMT ", kModified, true},
      {"Tuesday, 22-Dec-26 04:03:31 GMT", kModified, true},
      {kBefore, kModified, false},
      {kAfter, kModified, false},
      {kAt, 0, false},
      {"\"abc\"", kModified, false},
      {"W/\"abc\"", kModified, false},
      {"soon", kModified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.if_range.value_or("(none)")));
    EXPECT_EQ(IfRangeHolds(c.if_range, c.mtime), c.holds);
  }
}

}  // namespace
}  // namespace tarnwell::web
