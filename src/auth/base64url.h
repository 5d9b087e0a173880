// base64url (RFC 4648, section 5), the encoding of the three segments of a token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::auth {

// base64url without padding, and its reader (padding optional).
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

}  // namespace tarnwell::auth
