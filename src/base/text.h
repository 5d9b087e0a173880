// Small text helpers shared by the parsers and writers (JSON, HTTP): ASCII case,
// hex digits and UTF-8 sequences.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell {

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowered(std::string_view s);

// `s` without the spaces and tabs at either end (HTTP's optional whitespace).
std::string_view TrimOws(std::string_view s);

// Compares without regard to ASCII letter case.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The value of a hex digit, or -1.
int HexDigitValue(char c);

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

inline constexpr char32_t kInvalidRune = 0xFFFFFFFF;

// Decodes the code point at s[i] and advances i past it; an invalid byte yields
// kInvalidRune and advances by one.
char32_t DecodeRune(std::string_view s, size_t& i);

}  // namespace tarnwell
