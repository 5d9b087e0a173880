// Small text helpers shared by the parsers and writers (JSON, HTTP): ASCII case,
// hex digits, decimal numbers and UTF-8 sequences.
#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwell {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowered(std::string_view s);

// `s` without the spaces and tabs at either end (HTTP's optional whitespace).
std::string_view TrimOws(std::string_view s);

// `s` without the white space at either end: space, tab, line feed, vertical tab, form feed
// and carriage return (C's isspace in the "C" locale, and SQLite's white space).
std::string_view TrimSpace(std::string_view s);

// Compares without regard to ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The value of a hex digit, or -1.
int HexDigitValue(char c);

// The bytes as lower-case hex digits, two per byte ("\x0a\xff" -> "0aff").
std::string LowerHex(const unsigned char* data, size_t n);

// A number of ASCII digits only (no sign, no blanks) that fits in the unsigned type T, or
// nothing.
template <class T>
std::optional<T> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  T value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the code point at s[i] and advances i past it; an invalid byte yields
// kInvalidRune and advances by one.
char32_t DecodeRune(std::string_view s, size_t& i);

}  // namespace tarnwell
