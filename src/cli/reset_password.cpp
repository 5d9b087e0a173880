// `tarnwell reset-password EMAIL [--stdin]`: a new password for an account, random (shown
// once) or read from standard input. The server reads accounts per request, so a running
// one takes the change at once.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "admin.h"
#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"
#include "models/database.h"
#include "models/maintenance.h"
#include "models/records.h"
#include "models/store.h"

namespace tarnwell::cli {

namespace {
// The rule the API applies to a new password.
constexpr size_t kMinPasswordLength = 6;
}  // namespace

int ResetPassword(const std::vector<std::string>& args) {
  std::string email;
  bool from_stdin = false;
  bool bad = false;
  for (const auto& a : args) {
    if (a == "--stdin") {
      from_stdin = true;
    } else if (email.empty() && !a.empty() && a[0] != '-') {
      email = a;
    } else {
      bad = true;
    }
  }
  if (bad || email.empty()) {
    WriteStderr("usage: tarnwell reset-password EMAIL [--stdin]\n");
    return 2;
  }
  std::string data_dir;
  auto config = EnterToolDataDirectory(&data_dir);
  if (!config) return 1;
  // On PostgreSQL (TARNWELL_DATABASE_URL) there is no file to look for.
  if (config->database_url.empty() &&
      !std::filesystem::is_regular_file(models::kDatabaseFileName)) {
    Complain("reset-password", "no " + std::string(models::kDatabaseFileName) + " in " + data_dir);
    return 1;
  }

  std::string password;
  if (from_stdin) {
    if (!std::getline(std::cin, password)) password.clear();
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() < kMinPasswordLength) {
      Complain("reset-password", "the password read from standard input is shorter than " +
                                     std::to_string(kMinPasswordLength) + " characters");
      return 1;
    }
  } else {
    auto generated = GeneratePassword();
    if (!generated) {
      Complain("reset-password", "the random source failed");
      return 1;
    }
    password = std::move(*generated);
  }

  OpenDatabase(*config);
  models::User user;
  Status found = models::First(user, "email = ?", {models::Value(email)});
  if (!found.ok()) {
    models::CloseDB();
    Complain("reset-password", found.not_found() ? "no account with the e-mail " + email
                                                 : "cannot read the accounts: " + found.message());
    return 1;
  }
  if (Status hashed = user.HashPassword(password); !hashed.ok()) {
    models::CloseDB();
    Complain("reset-password", "hashing failed: " + hashed.message());
    return 1;
  }
  Status saved = models::Save(user);
  models::CloseDB();
  if (!saved.ok()) {
    Complain("reset-password", "cannot save the account: " + saved.message());
    return 1;
  }
  if (from_stdin) {
    WriteStderr("Password of " + email + " changed\n");
  } else {
    WriteStderr("New password of " + email + " (shown only this once):\n");
    ToolOut(password + "\n");
  }
  return 0;
}

}  // namespace tarnwell::cli
