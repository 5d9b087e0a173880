// Seeding of the default administrator account at start-up.
#pragma once

#include <optional>
#include <string>

#include "base/config.h"

namespace tarnwell {

// A random password from the CSPRNG, 20 letters and digits (rejection sampling keeps every
// character equally likely); nothing when the random source fails.
std::optional<std::string> GeneratePassword();

// Makes sure a live user with config.admin_email exists; creates it with role "admin"
// otherwise. Without a configured password a random one is generated and written to
// "tarnwell-admin-password" (mode 0600). Failures are logged; start-up goes on.
void createDefaultAdmin(const Config& config);

}  // namespace tarnwell
