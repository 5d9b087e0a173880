/*
 * Converts between time_t and the textual dates of HTTP headers, in UTC throughout. Parsing tries
 * three layouts in turn, each with a fresh DateReader because a failed attempt may have consumed
 * part of the text. A full match hands its fields to ToTime, which checks their ranges and
 * computes the seconds. Day and month names must match in exact case, and the weekday is not
 * compared with the date.
 */
#include "web/http_date.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "base/civil_date.h"

namespace tarnwell::web {

namespace {

// Sunday comes first to match tm_wday, and kMonths starts at January to match tm_mon;
// FormatHttpDate indexes both tables directly.
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over a date text; each step consumes exactly what it names or fails.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}
  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly `count` ASCII digits.
  bool Digits(size_t count, int& out) {
    if (s_.size() < count) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return false;
      value = value * 10 + (s_[i] - '0');
    }
    // Stored only once all digits have passed, so a failure leaves both out and the cursor
    // unchanged.
    out = value;
    s_.remove_prefix(count);
    return true;
  }
  template <size_t N>
  bool OneOf(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Time(int& h, int& m, int& s) {
    return Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, s);
  }
  bool AtEnd() const { return s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<std::time_t> ToTime(int64_t year, int month, int day, int h, int m, int s) {
  // The month is tested first, so DaysInMonth is reached only with 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // The fields come from Digits and cannot be negative, so upper bounds suffice; a second written
  // as 60 is refused.
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  int64_t t = DaysFromCivil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
  return static_cast<std::time_t>(t);
}

}  // namespace

std::string FormatHttpDate(std::time_t t) {
  struct tm tm {};
  // Years outside 0 to 9999 give an empty string, which keeps %04d at four digits and the
  // 29-character text within buf.
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    return {};
  }
  char buf[40];
  // Passing .data() to %s works because the tables view string literals, which end in a null.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kShortDays[static_cast<size_t>(tm.tm_wday)].data(), tm.tm_mday,
                kMonths[static_cast<size_t>(tm.tm_mon)].data(), tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  int wday = 0, day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
  {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    DateReader in(text);
    if (in.OneOf(kShortDays, wday) && in.Literal(", ") && in.Digits(2, day) && in.Literal(" ") &&
        in.OneOf(kMonths, month) && in.Literal(" ") && in.Digits(4, year) && in.Literal(" ") &&
        in.Time(h, m, s) && in.Literal(" GMT") && in.AtEnd()) {
      return ToTime(year, month + 1, day, h, m, s);
    }
  }
  {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
    DateReader in(text);
    if (in.OneOf(kLongDays, wday) && in.Literal(", ") && in.Digits(2, day) && in.Literal("-") &&
        in.OneOf(kMonths, month) && in.Literal("-") && in.Digits(2, year) && in.Literal(" ") &&
        in.Time(h, m, s) && in.Literal(" GMT") && in.AtEnd()) {
      // A two-digit year is the latest one with those digits not more than 50 years ahead.
      struct tm now {};
      std::time_t clock = std::time(nullptr);
      ::gmtime_r(&clock, &now);
      const int64_t this_year = now.tm_year + 1900;
      // In 2026, 94 first becomes 2094, which is past 2076, so the result is 1994; 76 stays 2076.
      int64_t full = this_year - this_year % 100 + year;
      if (full > this_year + 50) full -= 100;
      return ToTime(full, month + 1, day, h, m, s);
    }
  }
  {
    // asctime: "Sun Nov  6 08:49:37 1994".
    DateReader in(text);
    // After the separator, a second space means a padded one-digit day ("Nov  6"); otherwise two
    // digits must follow ("Nov 16").
    if (in.OneOf(kShortDays, wday) && in.Literal(" ") && in.OneOf(kMonths, month) &&
        in.Literal(" ") && (in.Literal(" ") ? in.Digits(1, day) : in.Digits(2, day)) &&
        in.Literal(" ") && in.Time(h, m, s) && in.Literal(" ") && in.Digits(4, year) &&
        in.AtEnd()) {
      return ToTime(year, month + 1, day, h, m, s);
    }
  }
  return std::nullopt;
}

}  // namespace tarnwell::web
