/*
 * Hashes and checks passwords with bcrypt through crypt(3) and answers the role questions.
 * HashPassword builds a setting from a random salt and keeps the resulting hash in Password;
 * CheckPassword passes that hash back as the setting, so cost and salt travel with it. Both refuse
 * the same passwords: those over 72 bytes or with a NUL byte.
 */
#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <memory>

#include "models/records.h"

namespace tarnwell::models {

namespace {

constexpr int kBcryptCost = 10;
// bcrypt uses no more than 72 bytes, so longer passwords sharing that start would all match.
constexpr size_t kMaxPasswordBytes = 72;
constexpr size_t kBcryptHashLength = 60;

// "$2a$10$" + 53 characters of bcrypt's base-64 alphabet; anything else is no bcrypt hash
// (crypt(3) would otherwise happily use another method for it).
bool IsBcryptHash(std::string_view hash) {
  // The length test comes first, so the fixed positions below exist.
  if (hash.size() != kBcryptHashLength || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
      hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  for (size_t i = 7; i < hash.size(); ++i) {
    const char c = hash[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// crypt_rn with the given setting; nullopt when it fails.
std::optional<std::string> Bcrypt(const std::string& password, const char* setting) {
  auto data = std::make_unique<crypt_data>();  // large: keep it off the stack
  const char* out = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  // crypt reports failure as null or as a string starting with "*", which is never a valid hash.
  if (out == nullptr || out[0] == '*') return std::nullopt;
  return std::string(out);
}

}  // namespace

Status User::HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes)
    return Status::Error("bcrypt: password length exceeds 72 bytes");
  // crypt(3) reads a C string: a NUL byte would silently cut the password short.
  if (password.find('\0') != std::string_view::npos) {
    return Status::Error("bcrypt: password contains a NUL byte");
  }
  // A new salt per call gives equal passwords different hashes.
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) return Status::Error("bcrypt: random source failed");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kBcryptCost, reinterpret_cast<const char*>(salt), sizeof salt,
                       setting, sizeof setting) == nullptr) {
    return Status::Error("bcrypt: salt generation failed");
  }
  auto hash = Bcrypt(std::string(password), setting);
  if (!hash || hash->size() != kBcryptHashLength) return Status::Error("bcrypt: hashing failed");
  // Reached only when every step succeeded, so a failure keeps the old hash.
  Password = std::move(*hash);
  return Status::Ok();
}

bool User::CheckPassword(std::string_view password) const {
  if (!IsBcryptHash(Password) || password.size() > kMaxPasswordBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  auto hash = Bcrypt(std::string(password), Password.c_str());
  // The comparison below reads Password.size() bytes from both strings, so their lengths must
  // agree.
  if (!hash || hash->size() != Password.size()) return false;
  // Takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(hash->data(), Password.data(), Password.size()) == 0;
}

std::string User::GetFullName() const { return FirstName + " " + LastName; }

bool User::IsAdmin() const { return Role == "admin"; }

// An admin counts as a manager too.
bool User::IsManager() const { return Role == "manager" || Role == "admin"; }

}  // namespace tarnwell::models
