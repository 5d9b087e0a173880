// The key that signs and verifies access tokens.
#pragma once

#include <string>

#include "base/config.h"
#include "base/status.h"

namespace tarnwell::auth {

// The file of the generated key, in the data directory.
inline constexpr char kSigningKeyFile[] = "tarnwell.secret";

// The signing key: TARNWELL_JWT_SECRET when set, otherwise a random 32-byte key generated
// once and kept in "tarnwell.secret" (mode 0600) in the working directory. Logs which one
// is in use, never the key. Fails when no key can be had.
Result<std::string> LoadSigningKey(const Config& config);

}  // namespace tarnwell::auth
