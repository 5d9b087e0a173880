// The compression layer: a JSON answer of 1 KiB or more to a request whose Accept-Encoding
// takes gzip is sent gzip-compressed, with Content-Encoding and Vary: Accept-Encoding. A
// request without Accept-Encoding gets the answer exactly as the handler wrote it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

struct CompressionOptions {
  // Smaller answers gain less than the gzip framing and the time cost them.
  size_t min_bytes = 1024;
  // libdeflate's level 1: the 200-task list (2 MB) in about 3.5 ms to 6 % of its size.
  int level = 1;
};

Handler Compression(CompressionOptions options = {});

// Whether an Accept-Encoding value (the values of every such header, joined with commas)
// takes gzip: "gzip", "x-gzip" or "*" with a q-value above 0, an explicit entry for gzip
// winning over "*".
bool AcceptsGzip(std::string_view accept_encoding);

// The gzip form of `body` at a libdeflate level (1 fastest .. 12 smallest), or nothing when
// it would not be smaller.
std::optional<std::string> Gzip(std::string_view body, int level);

}  // namespace tarnwell::web
