// SQLite's reading of a text as an integer, which the PostgreSQL driver reproduces.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "models/driver.h"

namespace tarnwell::models {
namespace {

TEST(IntegerOfText, ReadsWhatSqliteReadsAsAnInteger) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  for (const Case& c : {
           Case{"12", 12},
           Case{"012", 12},
           Case{"+12", 12},
           Case{"-12", -12},
           Case{" 12", 12},
           Case{"12 \t\n", 12},
           Case{"12.0", 12},
           Case{"12.", 12},
           Case{".5e1", 5},
           Case{"1e1", 10},
           Case{"1E+1", 10},
           Case{"120e-1", 12},
           Case{"0", 0},
           Case{"-0", 0},
           Case{"9223372036854775807", INT64_MAX},
           Case{"-9223372036854775808", INT64_MIN},
           Case{"12abc", std::nullopt},
           Case{"12.5", std::nullopt},
           Case{"0x0c", std::nullopt},
           Case{"1e30", std::nullopt},
           Case{"1e", std::nullopt},
           Case{"e1", std::nullopt},
           Case{".", std::nullopt},
           Case{"", std::nullopt},
           Case{" ", std::nullopt},
           Case{"1 2", std::nullopt},
           Case{"inf", std::nullopt},
           Case{"nan", std::nullopt},
           Case{"9223372036854775808", std::nullopt},
           Case{"1 OR 1=1", std::nullopt},
           Case{"--1", std::nullopt},
           Case{"1_000", std::nullopt},
       }) {
    EXPECT_EQ(IntegerOfText(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(IntegerOfReal, OnlyWholeNumbersInRange) {
  EXPECT_EQ(IntegerOfReal(10.0), 10);
  EXPECT_EQ(IntegerOfReal(-3.0), -3);
  EXPECT_EQ(IntegerOfReal(10.5), std::nullopt);
  EXPECT_EQ(IntegerOfReal(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(IntegerOfReal(-9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(IntegerOfReal(1.0 / 0.0), std::nullopt);
}

}  // namespace
}  // namespace tarnwell::models
