// The content type of a resource of unknown type from its first bytes, by the WHATWG MIME
// sniffing rules: HTML, XML, PDF and text markers, then image, audio/video, font and
// archive signatures, else text or binary by the bytes present.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell::web {

// How many leading bytes the rules look at; a caller need read no more.
inline constexpr size_t kSniffLength = 512;

// The content type of a file from its first bytes (up to kSniffLength are looked at).
std::string SniffContentType(std::string_view first_bytes);

}  // namespace tarnwell::web
