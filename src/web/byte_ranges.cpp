/*
 * Turns a Range header value into byte ranges that lie inside the file, and lays out the multipart
 * body that carries them. ParseRanges goes through the comma-separated items in one pass and gives
 * up with an empty RangeRequest, whose outcome is kIgnore, at the first malformed item. A range it
 * yields has a length of at least 1, which ContentRange relies on when it computes the last byte
 * as start + length - 1. MultipartByteranges uses ContentRange for each part's head and adds up
 * the body length while it builds the parts.
 */
#include "web/byte_ranges.h"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>

#include "base/text.h"

namespace tarnwell::web {

namespace {

// Decimal digits, saturating at the largest value; false unless all of `s` is digits.
bool ParseSaturated(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    // The division tests for overflow before the multiplication can wrap. Once at kMax the value
    // stays there, since kMax is above (kMax - digit) / 10 for any digit.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace

RangeRequest ParseRanges(std::string_view header, uint64_t size) {
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoreCase(TrimOws(header.substr(0, eq)), "bytes")) {
    return {};
  }
  std::string_view rest = header.substr(eq + 1);
  std::vector<ByteRange> out;
  size_t ranges_seen = 0;
  uint64_t total = 0;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = TrimOws(rest.substr(0, comma));
    if (!item.empty()) {
      if (++ranges_seen > kMaxRanges) return {};
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return {};
      std::string_view first = item.substr(0, dash);
      std::string_view last = item.substr(dash + 1);
      ByteRange r;
      bool satisfiable = false;
      if (first.empty()) {
        uint64_t suffix = 0;
        if (!ParseSaturated(last, suffix)) return {};
        // "-500" on a 200-byte file gives start 0 and length 200. A suffix of 0, or an empty file,
        // is well formed but satisfies nothing.
        if (suffix > 0 && size > 0) {
          r.length = std::min(suffix, size);
          r.start = size - r.length;
          satisfiable = true;
        }
      } else {
        uint64_t a = 0;
        if (!ParseSaturated(first, a)) return {};
        uint64_t b = std::numeric_limits<uint64_t>::max();
        if (!last.empty()) {
          if (!ParseSaturated(last, b) || b < a) return {};
        }
        if (a < size) {
          r.start = a;
          // With size 1000, "500-" leaves b at the largest value, so the length is 999 - 500 + 1 =
          // 500. Clamping b first keeps the + 1 from overflowing.
          r.length = std::min(b, size - 1) - a + 1;
          satisfiable = true;
        }
      }
      if (satisfiable) {
        out.push_back(r);
        // Overlapping bytes count twice: "0-59,40-99" of a 100-byte file adds up to 120.
        total += r.length;
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (ranges_seen == 0) return {};
  if (out.empty()) return {RangeOutcome::kUnsatisfiable, {}};
  // Asking for more than the whole file in pieces is no better served than the whole file.
  if (total > size) return {};
  return {RangeOutcome::kRanges, std::move(out)};
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string RandomBoundary() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device device;
    for (auto& b : raw) b = static_cast<unsigned char>(device());
  }
  return LowerHex(raw, sizeof raw);
}

RangedBody MultipartByteranges(const std::vector<ByteRange>& ranges, uint64_t size,
                               std::string_view content_type, std::string_view boundary) {
  RangedBody body;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // The line break before a delimiter belongs to the delimiter, so the first part goes without
    // one.
    std::string head = i == 0 ? "" : "\r\n";
    head.append("--").append(boundary).append("\r\nContent-Type: ").append(content_type);
    head.append("\r\nContent-Range: ").append(ContentRange(ranges[i], size)).append("\r\n\r\n");
    body.length += head.size() + ranges[i].length;
    body.parts.push_back({std::move(head), 0, 0, false});
    body.parts.push_back({"", ranges[i].start, ranges[i].length, true});
  }
  std::string tail = "\r\n--" + std::string(boundary) + "--\r\n";
  body.length += tail.size();
  body.parts.push_back({std::move(tail), 0, 0, false});
  return body;
}

}  // namespace tarnwell::web
