/*
 * Handles text byte by byte without consulting the locale. The trimmers return views into the
 * caller's buffer, so the results must not outlive it. Utf8SequenceLength and DecodeRune both rest
 * on Decode, which does the validation and signals failure through a zero length.
 */
#include "base/text.h"

namespace tarnwell {

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Equal sizes also keep b[i] in bounds below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string LowerHex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

namespace {

// Decodes the sequence at s[i]; `length` is 0 when it is invalid.
char32_t Decode(std::string_view s, size_t i, size_t& length) {
  length = 0;
  // Requires i < s.size(); the index is not checked here.
  const auto c0 = static_cast<unsigned char>(s[i]);
  if (c0 < 0x80) {
    length = 1;
    return c0;
  }
  size_t n;
  char32_t min;
  char32_t code;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
  // none of them is accepted as a lead.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, min = 0x80, code = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, min = 0x800, code = c0 & 0x0F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, min = 0x10000, code = c0 & 0x07;
  } else {
    return kInvalidRune;
  }
  if (s.size() - i < n) return kInvalidRune;
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return kInvalidRune;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (c & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its minimum of 0x800,
  // and F4 90 80 80 to 0x110000.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kInvalidRune;
  length = n;
  return code;
}

}  // namespace

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  size_t n;
  Decode(s, i, n);
  return n;
}

char32_t DecodeRune(std::string_view s, size_t& i) {
  size_t n;
  const char32_t r = Decode(s, i, n);
  // Stepping one byte after a failure keeps a caller's loop moving and lets the following byte be
  // tried as a new lead.
  i += n == 0 ? 1 : n;
  return r;
}

}  // namespace tarnwell
