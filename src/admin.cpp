#include "admin.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/logger.h"
#include "models/records.h"
#include "models/store.h"

namespace tarnwell {

namespace {

constexpr char kPasswordFile[] = "tarnwell-admin-password";
constexpr size_t kGeneratedLength = 20;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::optional<std::string> GeneratePassword() {
  std::string out;
  const unsigned limit = 256 - 256 % kAlphabet.size();
  while (out.size() < kGeneratedLength) {
    unsigned char buf[32];
    if (RAND_bytes(buf, sizeof buf) != 1) return std::nullopt;
    for (unsigned char b : buf) {
      if (b >= limit || out.size() == kGeneratedLength) continue;
      out += kAlphabet[b % kAlphabet.size()];
    }
  }
  return out;
}

namespace {

// Writes the password to a new file readable by the owner only; never overwrites one.
Status WritePasswordFile(const std::string& password) {
  int fd = ::open(kPasswordFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Status::Error(std::strerror(errno));
  std::string text = password + "\n";
  std::optional<std::string> error;
  if (::fchmod(fd, 0600) != 0) error = std::strerror(errno);
  std::string_view rest = text;
  while (!error && !rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && !error) error = std::strerror(errno);
  if (!error) return Status::Ok();
  ::unlink(kPasswordFile);
  return Status::Error(std::move(*error));
}

}  // namespace

void createDefaultAdmin(const Config& config) {
  models::User existing;
  // Any failure of the lookup counts as "not found": the insert then decides.
  if (models::First(existing, "email = ?", {config.admin_email}).ok()) return;

  models::User admin;
  admin.Email = config.admin_email;
  admin.FirstName = "Admin";
  admin.LastName = "User";
  admin.Role = "admin";

  // An empty configured password is treated as none: an administrator account must not
  // open with an empty password.
  const bool generated = !config.admin_password || config.admin_password->empty();
  std::string password;
  if (generated) {
    auto random = GeneratePassword();
    if (!random) {
      LogLine("Failed to hash admin password: random source failed");
      return;
    }
    password = std::move(*random);
  } else {
    password = *config.admin_password;
  }

  if (Status hashed = admin.HashPassword(password); !hashed.ok()) {
    LogLine("Failed to hash admin password: " + hashed.message());
    return;
  }
  if (generated) {
    if (Status written = WritePasswordFile(password); !written.ok()) {
      LogLine(std::string("Failed to write admin password file ") + kPasswordFile + ": " +
              written.message());
      return;
    }
  }
  Status status = models::Insert(admin);
  if (!status.ok() && models::First(existing, "email = ?", {config.admin_email}).ok()) {
    // Another instance on the shared store created the account at the same moment: its
    // password stands, and ours belongs to no account.
    if (generated) ::unlink(kPasswordFile);
    LogLine("Default admin user was created by another instance: " + admin.Email);
    return;
  }
  if (!status.ok()) {
    // The password in the file would belong to no account.
    if (generated) ::unlink(kPasswordFile);
    LogLine("Failed to create admin user: " + status.message());
    return;
  }
  LogLine("Default admin user created: " + admin.Email);
  if (generated) LogLine(std::string("Generated admin password written to ") + kPasswordFile);
}

}  // namespace tarnwell
