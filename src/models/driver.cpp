// What the two drivers share: the SQL that differs between them, and SQLite's reading of a
// text as an integer, which the PostgreSQL driver reproduces so that both answer alike.
#include "models/driver.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace tarnwell::models {

std::string Connection::InIdList(std::string_view column, size_t count) const {
  if (count == 1) return std::string(column) + " = ?";
  if (backend() == Backend::kPostgres) return std::string(column) + " = ANY(?::bigint[])";
  return std::string(column) + " IN (SELECT value FROM json_each(?))";
}

std::string Connection::IdList(const std::vector<uint64_t>& ids) const {
  const bool pg = backend() == Backend::kPostgres;
  std::string out(1, pg ? '{' : '[');
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += pg ? '}' : ']';
  return out;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int64_t> IntegerOfReal(double value) {
  // 2^63 is the first double beyond int64_t.
  if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
    return std::nullopt;
  }
  if (std::trunc(value) != value) return std::nullopt;
  return static_cast<int64_t>(value);
}

std::optional<int64_t> IntegerOfText(std::string_view text) {
  text = TrimSpace(text);  // SQLite's white space around a number
  // A decimal literal: sign, digits, an optional fraction, an optional exponent; at least
  // one digit before the exponent.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const size_t int_digits = i - int_start;
  bool is_integer = true;
  size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    is_integer = false;
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    is_integer = false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t exp_start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (is_integer) {
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) return value;
    // Beyond int64_t SQLite reads the literal as a real, which no integer equals.
  }
  const std::string copy(text);
  return IntegerOfReal(std::strtod(copy.c_str(), nullptr));
}

std::string SqlLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string QuoteIdentifier(std::string_view name, char quote) {
  std::string out(1, quote);
  for (char c : name) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

}  // namespace tarnwell::models
