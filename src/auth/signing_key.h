// The key that signs and verifies access tokens.
#pragma once

#include <optional>
#include <string>

#include "base/config.h"

namespace tarnwell::auth {

// The file of the generated key, in the data directory.
inline constexpr char kSigningKeyFile[] = "tarnwell.secret";

// The signing key: TARNWELL_JWT_SECRET when set, otherwise a random 32-byte key generated
// once and kept in "tarnwell.secret" (mode 0600) in the working directory. Logs which one
// is in use, never the key. Returns nothing and sets `error` when no key can be had.
std::optional<std::string> LoadSigningKey(const Config& config, std::string& error);

}  // namespace tarnwell::auth
