/*
 * Settles which key signs the tokens: a configured secret comes first, then a key held in a shared
 * store, then a key file in the working directory. LoadSigningKey creates a file only when
 * ReadKeyFile finds none. A file that exists but can't be read is an error, because a fresh key
 * would make tokens signed with the old one fail to verify. The file path is relative, so the
 * process must enter its data directory before LoadSigningKey runs.
 */
#include "auth/signing_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/logger.h"
#include "base/text.h"
#include "models/database.h"
#include "models/store.h"

namespace tarnwell::auth {

namespace {

constexpr const char* kSecretFile = kSigningKeyFile;

// kMissing stands apart from kFailed because it alone lets LoadSigningKey go on to create a file.
enum class KeyFile { kRead, kMissing, kFailed };

// Reads the kept signing key (trailing line break and blanks dropped).
KeyFile ReadKeyFile(std::string& key, std::string& error) {
  int fd = ::open(kSecretFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFile::kMissing;
    error = std::string("Failed to read ") + kSecretFile + ": " + std::strerror(errno);
    return KeyFile::kFailed;
  }
  char buf[256];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before data arrives, which is no failure, so the call is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("Failed to read ") + kSecretFile + ": " + std::strerror(errno);
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      return KeyFile::kFailed;
    }
    if (n == 0) break;
    key.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof buf);
  // Drops the line break that LoadSigningKey writes after the key; blanks at the front or inside
  // remain part of it.
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) {
    key.pop_back();
  }
  if (key.empty()) {
    error = std::string("Token signing key file ") + kSecretFile +
            " is empty; remove it to generate a new key or set TARNWELL_JWT_SECRET";
    return KeyFile::kFailed;
  }
  return KeyFile::kRead;
}

}  // namespace

namespace {

// 32 random bytes as hex.
bool GenerateKey(std::string& key, std::string& error) {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    error = "Failed to generate a token signing key";
    return false;
  }
  // Each byte becomes two hex digits, so the key is 64 characters long.
  key = LowerHex(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return true;
}

}  // namespace

Result<std::string> LoadSigningKey(const Config& config) {
  if (!config.jwt_secret.empty()) {
    LogLine("Using the token signing key from TARNWELL_JWT_SECRET");
    return config.jwt_secret;
  }
  std::string key;
  std::string error;
  if (models::StoreIsShared()) {
    // Every instance on the shared store must sign alike: the first one to start keeps a
    // generated key in the store, and the others take that one.
    if (!GenerateKey(key, error)) return Status::Error(std::move(error));
    Status s = models::SharedSetting("token_signing_key", key);
    if (!s.ok()) {
      OPENSSL_cleanse(key.data(), key.size());
      return Status::Error("Failed to keep the token signing key in the database: " + s.message());
    }
    LogLine("Using the generated token signing key kept in the database");
    return key;
  }
  // A key of our own, generated once and kept beside the database.
  switch (ReadKeyFile(key, error)) {
    case KeyFile::kRead:
      LogLine(std::string("Using the generated token signing key from ") + kSecretFile);
      return key;
    case KeyFile::kFailed:
      return Status::Error(std::move(error));
    case KeyFile::kMissing:
      break;
  }
  if (!GenerateKey(key, error)) return Status::Error(std::move(error));
  // O_EXCL makes the open fail when the file exists, so of several processes starting together
  // exactly one creates it and the rest get EEXIST.
  int fd = ::open(kSecretFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Another process started in the same directory and kept its key first: use that one.
    OPENSSL_cleanse(key.data(), key.size());
    key.clear();
    if (ReadKeyFile(key, error) != KeyFile::kRead) {
      // ReadKeyFile sets no message for kMissing, which happens here if the file was removed after
      // the open above.
      if (error.empty()) error = std::string("Failed to read ") + kSecretFile;
      return Status::Error(std::move(error));
    }
    LogLine(std::string("Using the generated token signing key from ") + kSecretFile);
    return key;
  }
  if (fd < 0) {
    return Status::Error(std::string("Failed to create ") + kSecretFile + ": " +
                         std::strerror(errno));
  }
  std::string line = key + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  OPENSSL_cleanse(line.data(), line.size());
  // A partly written file would be read as a whole key at the next start, so it is removed and no
  // key is returned.
  if (!ok) {
    ::unlink(kSecretFile);
    return Status::Error(std::string("Failed to write ") + kSecretFile);
  }
  LogLine(std::string("Using a generated token signing key, kept in ") + kSecretFile);
  return key;
}

}  // namespace tarnwell::auth
