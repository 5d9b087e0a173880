/*
 * Feeds Range header values and a file size to ParseRanges and checks the outcome together with
 * the exact start and length of the ranges returned. Rows are independent of one another. The two
 * helpers build a long header and its expected pairs from the same count, which lets the last rows
 * pin the limit: 100 ranges are accepted, 101 are ignored.
 */
#include "web/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tarnwell::web {
namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;  // start, length

// "0-0,1-1,...": `count` one-byte ranges.
std::string OneByteRanges(size_t count) {
  std::string header = "bytes=";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) header += ",";
    header += std::to_string(i) + "-" + std::to_string(i);
  }
  return header;
}

// Gives the pairs that OneByteRanges should parse to: a count of 3 yields {0, 1}, {1, 1}, {2, 1}
// for "bytes=0-0,1-1,2-2".
Ranges OneByteEach(size_t count) {
  Ranges ranges;
  for (uint64_t i = 0; i < count; ++i) ranges.emplace_back(i, 1);
  return ranges;
}

TEST(ParseRangesTest, HeadersAgainstSizes) {
  // The summed lengths are held against the size, overlaps counted twice. For 26 bytes, 0-12 and
  // 13-25 make 13 + 13 = 26 and pass, while 0-13 and 13-25 make 14 + 13 = 27 and the header is
  // ignored.
  struct Case {
    std::string name;
    std::string header;
    uint64_t size;
    RangeOutcome outcome;
    // Both ends of a range are inclusive, so "20-21" becomes {20, 2}. Empty for outcomes other
    // than kRanges.
    Ranges ranges;
  } cases[] = {
      {"one byte of one", "bytes=0-0", 1, RangeOutcome::kRanges, {{0, 1}}},
      {"unit in capitals", "BYTES=1-2", 26, RangeOutcome::kRanges, {{1, 2}}},
      {"order kept", "bytes=20-21,0-1", 26, RangeOutcome::kRanges, {{20, 2}, {0, 2}}},
      {"overlaps kept as asked", "bytes=0-5,3-8", 26, RangeOutcome::kRanges, {{0, 6}, {3, 6}}},
      {"pieces adding up to the whole",
       "bytes=0-12,13-25",
       26,
       RangeOutcome::kRanges,
       {{0, 13}, {13, 13}}},
      {"pieces adding up past the whole", "bytes=0-13,13-25", 26, RangeOutcome::kIgnore, {}},
      {"empty items skipped", "bytes=,0-1,,", 26, RangeOutcome::kRanges, {{0, 2}}},
      {"only empty items", "bytes= , ", 26, RangeOutcome::kIgnore, {}},
      {"start saturates past any size",
       "bytes=99999999999999999999999-",
       26,
       RangeOutcome::kUnsatisfiable,
       {}},
      {"suffix saturates to the whole",
       "bytes=-99999999999999999999999",
       26,
       RangeOutcome::kRanges,
       {{0, 26}}},
      {"empty file, open range", "bytes=0-", 0, RangeOutcome::kUnsatisfiable, {}},
      {"empty file, suffix", "bytes=-5", 0, RangeOutcome::kUnsatisfiable, {}},
      {"no dash", "bytes=5", 26, RangeOutcome::kIgnore, {}},
      {"dash alone", "bytes=-", 26, RangeOutcome::kIgnore, {}},
      {"two dashes", "bytes=1-2-3", 26, RangeOutcome::kIgnore, {}},
      {"blanks inside a range", "bytes=1 - 2", 26, RangeOutcome::kIgnore, {}},
      {"signed number", "bytes=+1-2", 26, RangeOutcome::kIgnore, {}},
      {"no equals sign", "bytes 0-1", 26, RangeOutcome::kIgnore, {}},
      {"as many ranges as allowed", OneByteRanges(100), 1000, RangeOutcome::kRanges,
       OneByteEach(100)},
      {"one range too many", OneByteRanges(101), 1000, RangeOutcome::kIgnore, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RangeRequest got = ParseRanges(c.header, c.size);
    EXPECT_EQ(got.outcome, c.outcome);
    Ranges ranges;
    // Pairs let one comparison check count, order and values.
    for (const auto& r : got.ranges) ranges.emplace_back(r.start, r.length);
    EXPECT_EQ(ranges, c.ranges);
  }
}

}  // namespace
}  // namespace tarnwell::web
