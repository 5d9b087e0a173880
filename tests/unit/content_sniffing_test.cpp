/*
 * Passes the opening bytes of many kinds of file to SniffContentType and compares the full type
 * string, charset included. The rows cover markup, byte order marks, binary signatures and the
 * fallback between plain text and application/octet-stream. The last row marks the edge of the
 * examined window: a control byte after 512 letters no longer changes the result.
 */
#include "web/content_sniffing.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwell::web {
namespace {

TEST(SniffContentTypeTest, Signatures) {
  using namespace std::string_literals;
  struct Case {
    // Rows with embedded zero bytes need the s suffix, because building a string from a plain
    // literal stops at the first zero. The MP4 row is split after \x18 since a hex escape takes in
    // every hex digit that follows, and the f of "ftyp" is one.
    std::string bytes;
    std::string type;
  } cases[] = {
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {" \t\r\n<HTML>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<pre>not a listed tag", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},  // no byte closes the tag name
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\0"s, "text/plain; charset=utf-16le"},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"BM\x36\0\0\0"s, "image/bmp"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"ID3\x04\0"s, "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"RIFF\x24\0\0\0WAVEfmt "s, "audio/wave"},
      {"RIFF\x24\0\0\0AVI LIST"s, "video/avi"},
      {"\0\0\0\x18"
       "ftypisom\0\0\x02\0"
       "isommp41"s,
       "video/mp4"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "application/octet-stream"},
      {"wOFF\0\x01\0\0"s, "font/woff"},
      {"wOF2\0\x01\0\0"s, "font/woff2"},
      {"OTTO\0\x0A"s, "font/otf"},
      {"\0\x01\0\0\0\x0A"s, "font/ttf"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\0"s, "application/x-rar-compressed"},
      {"plain words\r\n\ttabbed\x0C", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {"text then \x01", "application/octet-stream"},
      {"\x1B[0m escape", "text/plain; charset=utf-8"},  // ESC is allowed in text
      {"field\x1Cseparator", "application/octet-stream"},
      {std::string(512, 'a') + "\x01", "text/plain; charset=utf-8"},  // past the window
  };
  for (const auto& c : cases) {
    // Prints control bytes as escapes, so a failing row can be identified in the output.
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(SniffContentType(c.bytes), c.type);
  }
}

}  // namespace
}  // namespace tarnwell::web
