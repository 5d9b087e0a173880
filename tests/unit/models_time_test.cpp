// The stored and JSON forms of times, and reading them back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "models/time.h"

namespace tarnwell::models {
namespace {

// 2025-03-01T13:05:09Z
constexpr int64_t kMarch1 = 1740834309;

Time At(int64_t unix_seconds, int32_t nanos, int32_t offset) {
  Time t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

TEST(TimeTest, WritesStoredAndJsonForms) {
  struct Case {
    Time time;
    const char* stored;
    const char* json;
  };
  const Case cases[] = {
      {Time{}, "0001-01-01 00:00:00+00:00", "0001-01-01T00:00:00Z"},
      {At(kMarch1, 500000000, 3600), "2025-03-01 14:05:09.5+01:00", "2025-03-01T14:05:09.5+01:00"},
      {At(kMarch1, 0, 0), "2025-03-01 13:05:09+00:00", "2025-03-01T13:05:09Z"},
      {At(kMarch1, 1, -7 * 3600), "2025-03-01 06:05:09.000000001-07:00",
       "2025-03-01T06:05:09.000000001-07:00"},
      {At(kMarch1, 123456000, 19800), "2025-03-01 18:35:09.123456+05:30",
       "2025-03-01T18:35:09.123456+05:30"},
      // The offset moves the date too.
      {At(kMarch1 + 11 * 3600, 0, 3600), "2025-03-02 01:05:09+01:00", "2025-03-02T01:05:09+01:00"},
      {At(951782400, 0, 0), "2000-02-29 00:00:00+00:00", "2000-02-29T00:00:00Z"},
      {At(-1, 0, 0), "1969-12-31 23:59:59+00:00", "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.time.ToStored(), c.stored);
    EXPECT_EQ(c.time.ToRFC3339(), c.json);
    EXPECT_EQ(Time::FromStored(c.stored), c.time) << c.stored;
  }
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_TRUE(At(kZeroUnix, 0, 3600).IsZero());
  EXPECT_FALSE(At(kZeroUnix, 1, 0).IsZero());
}

TEST(TimeTest, ReadsEveryStoredFormAndGivesZeroForTheRest) {
  struct Case {
    const char* text;
    int64_t unix_seconds;
    int32_t nanos;
    int32_t offset;
  };
  const Case readable[] = {
      {"2025-03-01 14:05:09.5+01:00", kMarch1, 500000000, 3600},
      {"2025-03-01T14:05:09.5+01:00", kMarch1, 500000000, 3600},
      {"2025-03-01 14:05:09+01:00", kMarch1, 0, 3600},
      {"2025-03-01 13:05:09.25", kMarch1, 250000000, 0},
      {"2025-03-01T13:05:09.25", kMarch1, 250000000, 0},
      {"2025-03-01 13:05:09", kMarch1, 0, 0},
      {"2025-03-01T13:05:09Z", kMarch1, 0, 0},
      {"2025-03-01 13:05:09.123456789Z", kMarch1, 123456789, 0},
      {"2025-03-01 13:05", kMarch1 - 9, 0, 0},
      {"2025-03-01T13:05", kMarch1 - 9, 0, 0},
      {"2025-03-01", kMarch1 - 13 * 3600 - 5 * 60 - 9, 0, 0},
      {"2025-03-01Z", kMarch1 - 13 * 3600 - 5 * 60 - 9, 0, 0},
  };
  for (const Case& c : readable) {
    EXPECT_EQ(Time::FromStored(c.text), At(c.unix_seconds, c.nanos, c.offset)) << c.text;
  }
  for (const char* text :
       {"", "garbage", "2025-3-01", "2025-02-30", "2025-13-01", "2025-03-01 25:00:00",
        "2025-03-01 13:05:09.", "2025-03-01 13", "2025-03-01 13:05+01:00",
        "2025-03-01 13:05:09 extra", "2025-03-01 13:05:09.1234567891", "2025-03-01 13:05:09+0100",
        "2025-03-01ZZ", "1740834309"}) {
    EXPECT_TRUE(Time::FromStored(text).IsZero()) << text;
    EXPECT_EQ(Time::FromStored(text).offset_seconds, 0) << text;
  }
}

TEST(TimeTest, ParsesStrictRfc3339Only) {
  EXPECT_EQ(Time::ParseRFC3339("2025-03-01T13:05:09Z"), At(kMarch1, 0, 0));
  EXPECT_EQ(Time::ParseRFC3339("2025-03-01T14:05:09.5+01:00"), At(kMarch1, 500000000, 3600));
  EXPECT_EQ(Time::ParseRFC3339("2025-03-01T06:05:09-07:00"), At(kMarch1, 0, -25200));
  for (const char* text :
       {"", "2025-03-01", "2025-03-01 13:05:09Z", "2025-03-01T13:05:09", "2025-03-01T13:05Z",
        "2025-03-01T13:05:09.Z", "2025-02-29T00:00:00Z", "2025-03-01T24:00:00Z",
        "2025-03-01T13:05:60Z", "2025-03-01T13:05:09+0100", "2025-03-01T13:05:09Z ", "tomorrow",
        "25-03-01T13:05:09Z"}) {
    EXPECT_FALSE(Time::ParseRFC3339(text).has_value()) << text;
  }
}

TEST(TimeTest, NowCarriesTheLocalOffset) {
  // One hour east of UTC, no daylight saving.
  setenv("TZ", "UTC-1", 1);
  tzset();
  const Time now = Time::Now();
  EXPECT_EQ(now.offset_seconds, 3600);
  EXPECT_NE(now.ToStored().find("+01:00"), std::string::npos);
  EXPECT_EQ(Time::FromStored(now.ToStored()), now);
  EXPECT_TRUE(At(kMarch1, 0, 0).Before(now));
  EXPECT_FALSE(now.Before(now));
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(Time::Now().offset_seconds, 0);
}

}  // namespace
}  // namespace tarnwell::models
