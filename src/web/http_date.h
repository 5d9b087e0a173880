// HTTP dates: IMF-fixdate written (Date, Last-Modified), and the three forms a client may
// send read back (If-Modified-Since, If-Unmodified-Since, If-Range).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::web {

// IMF-fixdate, as in "Tue, 22 Dec 2026 04:03:31 GMT".
std::string FormatHttpDate(std::time_t t);

// Reads the three HTTP date forms: IMF-fixdate, RFC 850 and asctime. Nothing when invalid.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace tarnwell::web
