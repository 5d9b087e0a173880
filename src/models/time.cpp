/*
 * Converts instants to and from two text forms, RFC 3339 and the database's. A time is kept as UTC
 * seconds, nanoseconds and an offset: writing adds the offset to get the wall clock and splits
 * that into calendar fields, while reading checks the fields and subtracts the offset again. Both
 * writers share AppendLocal and differ in the separator and in how they show a zero offset. Both
 * readers step through the text with Reader and finish in Assemble; for unreadable text
 * ParseRFC3339 gives nullopt, FromStored the zero time.
 */
#include "models/time.h"

#include <ctime>

#include "base/civil_date.h"

namespace tarnwell::models {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// Splits seconds that already include the zone offset into calendar fields. The division has to
// round down: one second before the epoch is day -1 with 86399 seconds left, not day 0 with -1.
Civil CivilFromSeconds(int64_t local_seconds) {
  int64_t z = FloorDiv(local_seconds, kSecondsPerDay);
  int64_t secs = local_seconds - z * kSecondsPerDay;
  // Counts days from 0000-03-01 instead of 1970-01-01. With years starting in March the leap day
  // comes last, so month lengths need no leap-year case. Day 0 becomes 719468, which gives era 4,
  // year 369 of that era and day 306 of that year.
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns March-based months back into calendar ones: 0..9 are March to December, 10 and 11 are
  // January and February, which belong to the next calendar year. Day 306 gives mp 10, so January
  // 1, and the year 1600 + 369 + 1 = 1970.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  Civil c;
  c.year = yoe + era * 400 + (m <= 2);
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

// Pads with zeros to at least `width` digits and never cuts longer numbers: 5 at width 2 gives
// "05". The digits are collected last first, then written out backwards.
void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[24];
  int n = 0;
  bool negative = value < 0;
  // Negating as unsigned keeps the lowest int64_t value from overflowing.
  uint64_t v = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  if (negative) out += '-';
  while (n > 0) out += buf[--n];
}

// Date, separator, time of day, fraction (trailing zeros dropped), appended to `out`.
void AppendLocal(std::string& out, const Time& t, char separator) {
  Civil c = CivilFromSeconds(t.unix_seconds + t.offset_seconds);
  AppendDigits(out, c.year, 4);
  out += '-';
  AppendDigits(out, c.month, 2);
  out += '-';
  AppendDigits(out, c.day, 2);
  out += separator;
  AppendDigits(out, c.hour, 2);
  out += ':';
  AppendDigits(out, c.minute, 2);
  out += ':';
  AppendDigits(out, c.second, 2);
  if (t.nanos != 0) {
    out += '.';
    // The leading zeros matter: 5000000 ns is written as "005000000" and trimmed to "005". Since
    // nanos is not 0, the trimming stops at a digit before it can reach the point.
    AppendDigits(out, t.nanos, 9);
    while (out.back() == '0') out.pop_back();
  }
}

void AppendOffset(std::string& out, int32_t offset_seconds) {
  out += offset_seconds < 0 ? '-' : '+';
  // Works on the magnitude, as the sign is already written: -27000 gives 450 minutes, so "-07:30".
  // Seconds of an offset are dropped.
  int64_t minutes =
      offset_seconds < 0 ? -static_cast<int64_t>(offset_seconds) / 60 : offset_seconds / 60;
  AppendDigits(out, minutes / 60, 2);
  out += ':';
  AppendDigits(out, minutes % 60, 2);
}

// A small cursor over the text being read.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ == s_.size(); }
  bool Accept(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  // Exactly `width` decimal digits.
  bool Digits(int width, int64_t& value) {
    // On failure neither the cursor nor `value` changes. pos_ never passes the end, so the
    // subtraction cannot wrap.
    if (s_.size() - pos_ < static_cast<size_t>(width)) return false;
    int64_t v = 0;
    for (int i = 0; i < width; ++i) {
      char c = s_[pos_ + static_cast<size_t>(i)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos_ += static_cast<size_t>(width);
    value = v;
    return true;
  }
  // One or more digits after a '.', the first nine giving the nanoseconds.
  bool Fraction(int max_digits, int32_t& nanos) {
    // A `max_digits` of 0 sets no limit. Digits after the ninth are consumed but not rounded in.
    size_t start = pos_;
    int64_t v = 0;
    int n = 0;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') {
      if (n < 9) {
        v = v * 10 + (s_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    size_t count = pos_ - start;
    if (count == 0 || (max_digits > 0 && count > static_cast<size_t>(max_digits))) return false;
    // Scales short fractions up to nanoseconds: "5" becomes 500000000.
    for (; n < 9; ++n) v *= 10;
    nanos = static_cast<int32_t>(v);
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

bool ValidDate(int64_t y, int64_t m, int64_t d) {
  // The month is checked first, so DaysInMonth is only asked about 1 to 12.
  return m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, static_cast<int>(m));
}

Time Assemble(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int32_t nanos,
              int32_t offset) {
  Time t;
  // The fields are local time, so the offset is subtracted: 14:05:09 at +01:00 is 13:05:09 UTC.
  // Callers have checked the ranges.
  t.unix_seconds = DaysFromCivil(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + s - offset;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

// Sign, two-digit hours, colon, two-digit minutes.
bool ReadOffset(Reader& r, int max_hour, int max_minute, int32_t& offset) {
  int sign;
  if (r.Accept('+')) {
    sign = 1;
  } else if (r.Accept('-')) {
    sign = -1;
  } else {
    return false;
  }
  int64_t oh, om;
  if (!r.Digits(2, oh) || !r.Accept(':') || !r.Digits(2, om)) return false;
  if (oh > max_hour || om > max_minute) return false;
  offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60));
  return true;
}

std::optional<Time> ReadStored(std::string_view text) {
  Reader r(text);
  int64_t y, mo, d, h = 0, mi = 0, s = 0;
  int32_t nanos = 0, offset = 0;
  if (!r.Digits(4, y) || !r.Accept('-') || !r.Digits(2, mo) || !r.Accept('-') || !r.Digits(2, d)) {
    return std::nullopt;
  }
  if (!ValidDate(y, mo, d)) return std::nullopt;
  // A date alone is midnight UTC.
  if (!r.AtEnd()) {
    if (!r.Accept(' ') && !r.Accept('T')) return std::nullopt;
    if (!r.Digits(2, h) || !r.Accept(':') || !r.Digits(2, mi)) return std::nullopt;
    if (r.Accept(':')) {
      if (!r.Digits(2, s)) return std::nullopt;
      if (r.Accept('.') && !r.Fraction(9, nanos)) return std::nullopt;
      // An offset is read only after seconds; "14:05+01:00" fails the AtEnd test below.
      if (!r.AtEnd() && !ReadOffset(r, 23, 59, offset)) return std::nullopt;
    }
    if (!r.AtEnd() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  }
  return Assemble(y, mo, d, h, mi, s, nanos, offset);
}

}  // namespace

bool Time::IsZero() const { return unix_seconds == kZeroUnix && nanos == 0; }

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  // Asked anew for each instant, since daylight saving changes the offset.
  localtime_r(&secs, &tm);
  Time t;
  t.unix_seconds = static_cast<int64_t>(ts.tv_sec);
  t.nanos = static_cast<int32_t>(ts.tv_nsec);
  t.offset_seconds = static_cast<int32_t>(tm.tm_gmtoff);
  return t;
}

void Time::AppendRFC3339(std::string& out) const {
  AppendLocal(out, *this, 'T');
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, offset_seconds);
  }
}

std::string Time::ToRFC3339() const {
  std::string out;
  // The longest text with a four-digit year has 35 characters: 19 for date and time, 10 for the
  // fraction, 6 for the offset.
  out.reserve(36);
  AppendRFC3339(out);
  return out;
}

std::string Time::ToStored() const {
  std::string out;
  out.reserve(36);
  AppendLocal(out, *this, ' ');
  // UTC is written as "+00:00" here, not as "Z".
  AppendOffset(out, offset_seconds);
  return out;
}

Time Time::FromStored(std::string_view text) {
  // ReadStored knows no "Z"; without it the offset stays 0, which is UTC.
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  return ReadStored(text).value_or(Time{});
}

std::optional<Time> Time::ParseRFC3339(std::string_view text) {
  Reader r(text);
  int64_t y, mo, d, h, mi, s;
  int32_t nanos = 0, offset = 0;
  if (!r.Digits(4, y) || !r.Accept('-') || !r.Digits(2, mo) || !r.Accept('-') || !r.Digits(2, d) ||
      !r.Accept('T') || !r.Digits(2, h) || !r.Accept(':') || !r.Digits(2, mi) || !r.Accept(':') ||
      !r.Digits(2, s)) {
    return std::nullopt;
  }
  // A leap second (":60") is refused.
  if (!ValidDate(y, mo, d) || h > 23 || mi > 59 || s > 59) return std::nullopt;
  if (r.Accept('.') && !r.Fraction(0, nanos)) return std::nullopt;
  // A zone is required here, unlike in the stored form, and "T" and "Z" must be upper case.
  if (!r.Accept('Z') && !ReadOffset(r, 23, 59, offset)) return std::nullopt;
  if (!r.AtEnd()) return std::nullopt;
  return Assemble(y, mo, d, h, mi, s, nanos, offset);
}

bool Time::Before(const Time& other) const {
  return unix_seconds < other.unix_seconds ||
         (unix_seconds == other.unix_seconds && nanos < other.nanos);
}

}  // namespace tarnwell::models
