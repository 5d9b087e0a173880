/*
 * Pins HTTP date formatting and parsing to fixed texts and epoch seconds. FormatHttpDate is
 * checked to write one form, while ParseHttpDate must read that form, the one with a two-digit
 * year and the asctime one to the same time, and answer nullopt for the rest.
 */
#include "web/http_date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::web {
namespace {

constexpr std::time_t kModified = 1797912211;  // Tue, 22 Dec 2026 04:03:31 GMT
constexpr std::string_view kModifiedText = "Tue, 22 Dec 2026 04:03:31 GMT";

TEST(HttpDateTest, FormatsAndParsesTheThreeForms) {
  EXPECT_EQ(FormatHttpDate(kModified), kModifiedText);
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");

  // Two-digit years land in the right century here: 94 gives 1994 and 26 gives 2026. In the
  // asctime form a one-digit day is padded with a second blank. 29 Feb 2026 has a matching
  // weekday, since 1 March is a Sunday, so only the day range can refuse it.
  struct Case {
    std::string text;
    std::optional<std::time_t> time;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Tue Dec 22 04:03:31 2026", kModified},
      {"Tuesday, 22-Dec-26 04:03:31 GMT", kModified},
      {std::string(kModifiedText), kModified},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Sun, 29 Feb 2026 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpDate(c.text), c.time);
  }
}

}  // namespace
}  // namespace tarnwell::web
