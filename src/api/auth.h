// Accounts: register, log in, read and change the profile, change the password.
#pragma once

#include <string>

#include "api/login_throttle.h"
#include "auth/token.h"
#include "base/ip_networks.h"
#include "json/binding.h"
#include "web/context.h"

namespace tarnwell::api {

struct RegisterRequest {
  std::string Email;
  std::string Password;
  std::string FirstName;
  std::string LastName;
  static const json::BindSchema<RegisterRequest>& Schema();
};

struct LoginRequest {
  std::string Email;
  std::string Password;
  static const json::BindSchema<LoginRequest>& Schema();
};

void Register(web::Context& c, const auth::TokenSettings& tokens);
// Who is logging in from where, for the throttle: `throttle` null means no throttling; the
// client address is the peer's unless `trusted` names the peer (see web::ClientAddress).
struct LoginLimits {
  LoginThrottle* throttle = nullptr;
  const IpNetworks* trusted = nullptr;
};

void Login(web::Context& c, const auth::TokenSettings& tokens, const LoginLimits& limits = {});
void GetProfile(web::Context& c);
void UpdateProfile(web::Context& c);
void ChangePassword(web::Context& c);

}  // namespace tarnwell::api
