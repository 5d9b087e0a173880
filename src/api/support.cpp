/*
 * Turns id text from a request into a 32-bit number through ParseDigits.
 */
#include "api/support.h"

#include "base/text.h"

namespace tarnwell::api {

std::optional<uint32_t> ParseRequestID(std::string_view text) {
  return ParseDigits<uint32_t>(text);
}

}  // namespace tarnwell::api
