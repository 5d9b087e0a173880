/*
 * Guesses a content type by testing the leading bytes against signatures in a fixed order, where
 * the first that fits wins. SniffContentType cuts the data to kSniffLength, so the helpers never
 * see more than that. The HTML and XML tests skip leading whitespace, while the other signatures
 * sit at fixed offsets or, for WebM, are searched for near the start. If none fits, a scan for
 * binary control bytes chooses between plain text and a byte stream. BigEndian32 and VintLength
 * index without a length check, so their callers make it first.
 */
#include "web/content_sniffing.h"

#include <cstdint>

#include "base/text.h"

namespace tarnwell::web {

namespace {

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsBinaryDataByte(unsigned char c) {
  // The gaps are deliberate parts of the test: tab, line feed, form feed, carriage return and
  // escape (0x1B) count as text, as does every byte from 0x20 up.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A byte pattern with a mask, as the sniffing tables give them; `skip_whitespace` drops
// leading whitespace bytes of the resource first.
bool MatchMasked(std::string_view data, std::string_view pattern, std::string_view mask,
                 bool skip_whitespace) {
  size_t start = 0;
  if (skip_whitespace) {
    while (start < data.size() && IsWhitespaceByte(static_cast<unsigned char>(data[start]))) {
      ++start;
    }
  }
  // `start` never passes data.size(), so the subtraction cannot wrap.
  if (data.size() - start < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    auto d = static_cast<unsigned char>(data[start + i]);
    auto m = static_cast<unsigned char>(mask[i]);
    // The mask is applied to the data alone, so a pattern must hold zero bits wherever its mask
    // does, or it can never match. The mask must be at least as long as the pattern.
    if ((d & m) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

bool MatchPrefix(std::string_view data, std::string_view pattern) {
  // Data shorter than the pattern gives a shorter substr, which compares unequal, so no length
  // check is needed.
  return data.substr(0, pattern.size()) == pattern;
}

// An HTML tag name (case-insensitive) after optional whitespace, followed by a space or ">".
bool MatchHtmlTag(std::string_view data, std::string_view tag) {
  size_t start = 0;
  while (start < data.size() && IsWhitespaceByte(static_cast<unsigned char>(data[start]))) {
    ++start;
  }
  // Equality fails too, because the byte after the tag is read below. That byte is also what keeps
  // "<br>" from matching "<B": the next character is "r".
  if (data.size() - start <= tag.size()) return false;
  if (!EqualsIgnoreCase(data.substr(start, tag.size()), tag)) return false;
  char next = data[start + tag.size()];
  return next == ' ' || next == '>';
}

// Needs four readable bytes from `at`. Going through unsigned char keeps bytes of 0x80 and above
// from being sign-extended; 00 00 00 18 gives 24.
uint32_t BigEndian32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box_size = BigEndian32(d, 0);
  // The whole box must lie within the data given, which also bounds the reads in the loop below. A
  // box longer than the sniffed bytes is therefore not recognised.
  if (d.size() < box_size || box_size % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Bytes 8 to 11 hold the major brand, checked above, and 12 to 15 the minor version, which is
  // skipped. The compatible brands follow in steps of four: a box of 24 bytes has them at 16 and
  // 20.
  for (size_t at = 16; at + 3 <= box_size; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-size integer starting at `at`.
size_t VintLength(std::string_view d, size_t at) {
  // The position of the first set bit gives the length: 0x84 means 1 byte, 0x42 means 2 and 0x01
  // means 8. A zero byte also ends at 8 through the loop's limit.
  unsigned mask = 0x80;
  size_t length = 1;
  auto byte = static_cast<unsigned char>(d[at]);
  while (length < 8 && (byte & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

bool IsWebm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  // Looks for the DocType element's ID, 42 82, near the start of the file. In 42 82 84 "webm" the
  // size field 84 is one byte long, so `pos` lands on the "w".
  for (size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
    if (d[at] != '\x42' || d[at + 1] != '\x82') continue;
    size_t pos = at + 2;
    if (pos >= d.size()) break;
    pos += VintLength(d, pos);
    // Too few bytes left for the name ends the search, not just this candidate.
    if (pos + 4 > d.size()) break;
    // The DocType value, possibly padded with leading zero bytes.
    while (pos < d.size() && d[pos] == '\0') ++pos;
    if (d.substr(pos, 4) == "webm") return true;
  }
  return false;
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  // The table is in capitals but compared without regard to case. "<!--" goes through the same
  // test, so it too needs a space or ">" after it.
  for (std::string_view tag : kHtmlTags) {
    if (MatchHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (MatchMasked(data, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true)) return "text/xml; charset=utf-8";
  if (MatchPrefix(data, "%PDF-")) return "application/pdf";
  if (MatchPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The zero mask
  // bytes accept anything after the byte order mark, but four bytes must be present.
  if (MatchMasked(data, std::string_view("\xFE\xFF\x00\x00", 4),
                  std::string_view("\xFF\xFF\x00\x00", 4), false)) {
    return "text/plain; charset=utf-16be";
  }
  if (MatchMasked(data, std::string_view("\xFF\xFE\x00\x00", 4),
                  std::string_view("\xFF\xFF\x00\x00", 4), false)) {
    return "text/plain; charset=utf-16le";
  }
  if (MatchMasked(data, std::string_view("\xEF\xBB\xBF\x00", 4),
                  std::string_view("\xFF\xFF\xFF\x00", 4), false)) {
    return "text/plain; charset=utf-8";
  }

  // Images.
  if (MatchPrefix(data, std::string_view("\x00\x00\x01\x00", 4)) ||
      MatchPrefix(data, std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  if (MatchPrefix(data, "BM")) return "image/bmp";
  if (MatchPrefix(data, "GIF87a") || MatchPrefix(data, "GIF89a")) return "image/gif";
  // RIFF is shared with AVI and WAVE below, and the bytes at offset 8 tell them apart. The size
  // test comes first because substr throws when its offset is past the end.
  if (data.size() >= 14 && MatchPrefix(data, "RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (MatchPrefix(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (MatchPrefix(data, "\xFF\xD8\xFF")) return "image/jpeg";

  // Audio and video.
  if (data.size() >= 12 && MatchPrefix(data, "FORM") && data.substr(8, 4) == "AIFF") {
    return "audio/aiff";
  }
  if (MatchPrefix(data, "ID3")) return "audio/mpeg";
  if (MatchPrefix(data, std::string_view("OggS\x00", 5))) return "application/ogg";
  if (MatchPrefix(data, std::string_view("MThd\x00\x00\x00\x06", 8))) return "audio/midi";
  if (data.size() >= 12 && MatchPrefix(data, "RIFF") && data.substr(8, 4) == "AVI ") {
    return "video/avi";
  }
  if (data.size() >= 12 && MatchPrefix(data, "RIFF") && data.substr(8, 4) == "WAVE") {
    return "audio/wave";
  }
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";

  // Fonts.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (MatchPrefix(data, std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
  if (MatchPrefix(data, "OTTO")) return "font/otf";
  if (MatchPrefix(data, "ttcf")) return "font/collection";
  if (MatchPrefix(data, "wOFF")) return "font/woff";
  if (MatchPrefix(data, "wOF2")) return "font/woff2";

  // Archives.
  if (MatchPrefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (MatchPrefix(data, "PK\x03\x04")) return "application/zip";
  if (MatchPrefix(data, std::string_view("Rar!\x1A\x07\x00", 7)) ||
      MatchPrefix(data, std::string_view("Rar!\x1A\x07\x01\x00", 8))) {
    return "application/x-rar-compressed";
  }

  // One binary byte anywhere in the sniffed part is enough. Empty data matches no signature and
  // has no such byte, so it comes out as plain text.
  for (char c : data) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tarnwell::web
