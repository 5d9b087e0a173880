/*
 * Issues and checks HMAC-signed JSON Web Tokens and guards routes with them. LoadSigningKey
 * supplies the key, from the configuration or from a file it creates on first use. GenerateToken
 * signs a user's claims with that kind of key, and VerifyToken takes a token apart, binds its
 * claims and recomputes the signature. AuthMiddleware runs VerifyToken on the request's bearer
 * token and stores the loaded user in the context; ProjectAccessMiddleware reads that user, so it
 * has to run later in the chain.
 */
#include "middleware/auth.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "api/response.h"
#include "json/json.h"
#include "logger.h"
#include "models/project.h"
#include "models/store.h"
#include "models/user.h"

namespace tarnwell::middleware {

namespace {

// A relative name, so the working directory decides which key file is used; starting elsewhere
// means another key, under which earlier tokens no longer verify.
constexpr char kSecretFile[] = "tarnwell.secret";
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// Names match exactly, case included. Anything else, such as "none" or "RS256", gives null, which
// VerifyToken treats as a refusal.
const EVP_MD* DigestFor(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// Returns the raw digest bytes, or an empty string on failure; callers must check for empty before
// using the result as a signature.
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(md, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string ToHex(const unsigned char* data, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 0xF];
  }
  return out;
}

// The value of one base64url character, or -1.
int Base64UrlValue(char ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
  if (ch >= '0' && ch <= '9') return ch - '0' + 52;
  if (ch == '-') return 62;
  if (ch == '_') return 63;
  return -1;
}

// Missing is kept apart from failed because only a missing file may lead to a new key; an
// unreadable or empty one stops the load instead.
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
    // A read interrupted by a signal is retried, not reported as an error.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could change errno.
      error = std::string("Failed to read ") + kSecretFile + ": " + std::strerror(errno);
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof buf);
      return KeyFile::kFailed;
    }
    if (n == 0) break;
    key.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // Wipes the stack copy of the key; OPENSSL_cleanse is used because a plain memset of a dying
  // buffer may be optimized away.
  OPENSSL_cleanse(buf, sizeof buf);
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

// Ties each JSON claim name to its field for BindBody. ToJson writes the same names by hand, so a
// claim added or renamed here must be changed there too.
const json::BindSchema<Claims>& Claims::Schema() {
  static const json::BindSchema<Claims> kSchema{"Claims",
                                                {
                                                    {"UserID", "user_id", &Claims::UserID, ""},
                                                    {"Email", "email", &Claims::Email, ""},
                                                    {"Role", "role", &Claims::Role, ""},
                                                    {"Audience", "aud", &Claims::Audience, ""},
                                                    {"ExpiresAt", "exp", &Claims::ExpiresAt, ""},
                                                    {"ID", "jti", &Claims::ID, ""},
                                                    {"IssuedAt", "iat", &Claims::IssuedAt, ""},
                                                    {"Issuer", "iss", &Claims::Issuer, ""},
                                                    {"NotBefore", "nbf", &Claims::NotBefore, ""},
                                                    {"Subject", "sub", &Claims::Subject, ""},
                                                }};
  return kSchema;
}

// A zero time means the claim is absent and is not checked. The bounds are inclusive: with "exp"
// 100 a token still passes at 100 and fails at 101, and an "iat" or "nbf" equal to `now` passes.
bool Claims::Valid(int64_t now) const {
  if (ExpiresAt != 0 && ExpiresAt < now) return false;
  if (IssuedAt != 0 && IssuedAt > now) return false;
  if (NotBefore != 0 && NotBefore > now) return false;
  return true;
}

// The user's id, email and role are written even when empty or zero; the registered claims are
// left out then, which matches how Valid reads a zero time.
std::string Claims::ToJson() const {
  std::string out;
  json::JsonWriter w(out);
  w.BeginObject().Key("user_id").Uint(UserID).Key("email").String(Email).Key("role").String(Role);
  if (!Audience.empty()) w.Key("aud").String(Audience);
  if (ExpiresAt != 0) w.Key("exp").Int(ExpiresAt);
  if (!ID.empty()) w.Key("jti").String(ID);
  if (IssuedAt != 0) w.Key("iat").Int(IssuedAt);
  if (!Issuer.empty()) w.Key("iss").String(Issuer);
  if (NotBefore != 0) w.Key("nbf").Int(NotBefore);
  if (!Subject.empty()) w.Key("sub").String(Subject);
  w.EndObject();
  return out;
}

// Takes three bytes at a time as four 6-bit digits and writes no padding. One leftover byte gives
// two digits and two give three: "A" (0x41) becomes "QQ".
std::string Base64UrlEncode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
    out += kB64Url[v & 63];
  }
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // Padding is optional: the segment is completed with "=" to a multiple of four and then
  // read as padded base64url, so at most two "=" in all may end it.
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // Counts the "=" still needed to reach a multiple of four. "QQ" needs two and has none, "QQ="
  // needs one and has one, and both pass; a lone "Q" would need three and is refused.
  const size_t completion = (4 - text.size() % 4) % 4;
  if (pad + completion > 2) return std::nullopt;
  text.remove_suffix(pad);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (char ch : text) {
    const int v = Base64UrlValue(ch);
    if (v < 0) return std::nullopt;
    // Bits already output may shift off the top of `acc`, since just the lowest ones are read. For
    // "QQ" the digits 16 and 16 give 1040 with 12 bits; the top eight are 65, "A", and the four
    // left over are zero. "QR" would leave a 1 there and is refused below.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be zero: one encoding per byte string, so a token cannot be altered
  // in its last character and still verify.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// The configured key wins, then the kept file, then a newly generated key. An empty optional means
// no usable key, with the reason in `error`.
std::optional<std::string> LoadSigningKey(const Config& config, std::string& error) {
  if (!config.jwt_secret.empty()) {
    LogLine("Using the token signing key from TARNWELL_JWT_SECRET");
    return config.jwt_secret;
  }
  // A key of our own, generated once and kept beside the database.
  std::string key;
  switch (ReadKeyFile(key, error)) {
    case KeyFile::kRead:
      LogLine(std::string("Using the generated token signing key from ") + kSecretFile);
      return key;
    case KeyFile::kFailed:
      return std::nullopt;
    case KeyFile::kMissing:
      break;
  }
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    error = "Failed to generate a token signing key";
    return std::nullopt;
  }
  // The 64 hex characters themselves serve as the key, not the 32 raw bytes, so the text read back
  // from the file on a later start is the same key.
  key = ToHex(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  // O_EXCL lets just one of several starting processes create the file, and mode 0600 limits it to
  // its owner.
  int fd = ::open(kSecretFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Another process started in the same directory and kept its key first: use that one.
    OPENSSL_cleanse(key.data(), key.size());
    key.clear();
    if (ReadKeyFile(key, error) != KeyFile::kRead) {
      // ReadKeyFile sets no error for a missing file, which can happen here if the file is removed
      // between the two opens.
      if (error.empty()) error = std::string("Failed to read ") + kSecretFile;
      return std::nullopt;
    }
    LogLine(std::string("Using the generated token signing key from ") + kSecretFile);
    return key;
  }
  if (fd < 0) {
    error = std::string("Failed to create ") + kSecretFile + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string line = key + "\n";
  // A short write counts as a failure too, since a cut-off key would otherwise be read as a valid
  // one on the next start.
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  OPENSSL_cleanse(line.data(), line.size());
  // Removing the file lets the next start generate a fresh key.
  if (!ok) {
    ::unlink(kSecretFile);
    error = std::string("Failed to write ") + kSecretFile;
    return std::nullopt;
  }
  LogLine(std::string("Using a generated token signing key, kept in ") + kSecretFile);
  return key;
}

std::optional<std::string> GenerateToken(const models::User& user, const TokenSettings& settings) {
  // No key, or a lifetime that would leave "exp" out or in the past: refuse rather than
  // issue a token that anyone can forge or that never expires.
  if (settings.key.empty() || settings.ttl_seconds <= 0) return std::nullopt;
  Claims claims;
  claims.UserID = user.ID;
  claims.Email = user.Email;
  claims.Role = user.Role;
  const int64_t now = NowSeconds();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The comparison is arranged so that the sum cannot overflow; a lifetime too large for the range
  // is capped at the maximum.
  claims.ExpiresAt = settings.ttl_seconds > kMax - now ? kMax : now + settings.ttl_seconds;
  claims.Issuer = "tarnwell";
  // The header is fixed text and must agree with the digest used for the signature below.
  std::string input = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  input += '.';
  input += Base64UrlEncode(claims.ToJson());
  // The signature covers both encoded segments and the dot between them, which is the same span
  // VerifyToken recomputes.
  std::string mac = Hmac(EVP_sha256(), settings.key, input);
  if (mac.empty()) return std::nullopt;
  input += '.';
  input += Base64UrlEncode(mac);
  return input;
}

bool VerifyToken(std::string_view token, std::string_view key, Claims& claims) {
  return VerifyToken(token, key, claims, NowSeconds());
}

// Cheaper checks come first and the signature last, so `claims` is filled before it is proven.
// Callers may use it only when the result is true.
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims, int64_t now) {
  if (key.empty()) return false;
  const size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return false;
  // Exactly two dots are required: header, claims, signature.
  const size_t dot2 = token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return false;
  }
  auto header_json = Base64UrlDecode(token.substr(0, dot1));
  if (!header_json) return false;
  auto header = json::ParseJson(*header_json);
  if (!header.ok || header.value.kind != json::JsonValue::Kind::kObject) return false;

  auto claims_json = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims_json) return false;
  auto fields = json::EraseFields(Claims::Schema(), claims);
  if (json::BindBody(*claims_json, "Claims", fields, /*check_rules=*/false)) return false;

  // Only the HMAC family can verify under a plain byte-string key.
  const EVP_MD* md = nullptr;
  for (const auto& [name, value] : header.value.members) {
    if (name == "alg") {
      // With a repeated "alg" the last one decides, and a value that is not a string clears the
      // digest again.
      md = value.kind == json::JsonValue::Kind::kString ? DigestFor(value.text) : nullptr;
    }
  }
  if (md == nullptr) return false;
  if (!claims.Valid(now)) return false;

  auto signature = Base64UrlDecode(token.substr(dot2 + 1));
  if (!signature) return false;
  // The MAC is taken over the segments as received, not over a re-encoding, so differences in JSON
  // spacing or member order do not matter.
  const std::string expected = Hmac(md, key, token.substr(0, dot2));
  // The sizes must match first, because the comparison reads expected.size() bytes from both
  // buffers.
  if (expected.empty() || signature->size() != expected.size()) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not reveal how
  // much of a guess was right.
  return CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) == 0;
}

// The handler holds a share of the settings, so they live as long as it does. Each refusal writes
// a 401 and aborts before Next, keeping later handlers from running.
web::Handler AuthMiddleware(std::shared_ptr<const TokenSettings> settings) {
  return [settings](web::Context& c) {
    auto header = c.Header("Authorization");
    if (!header || header->empty()) {
      api::ErrorResponse(c, 401, "Authorization header required");
      return c.Abort();
    }
    constexpr std::string_view kPrefix = "Bearer ";
    // A header shorter than the prefix simply compares unequal. The match is case-sensitive and
    // includes the single space.
    if (header->substr(0, kPrefix.size()) != kPrefix) {
      api::ErrorResponse(c, 401, "Invalid authorization header format");
      return c.Abort();
    }
    Claims claims;
    if (!VerifyToken(header->substr(kPrefix.size()), settings->key, claims)) {
      api::ErrorResponse(c, 401, "Invalid token");
      return c.Abort();
    }
    models::User user;
    // The user is loaded on each request, so a token for a user no longer in the store is refused,
    // and later handlers see the stored role, not the token's.
    if (!models::FirstByID(user, models::Value(claims.UserID)).ok()) {
      api::ErrorResponse(c, 401, "User not found");
      return c.Abort();
    }
    // Taken before the move, after which `user` should not be read.
    const uint64_t id = user.ID;
    c.Set("user", std::move(user));
    c.Set("user_id", id);
    c.Next();
  };
}

// Needs the "user" set by AuthMiddleware and a "project_id" route parameter. A project that cannot
// be loaded gives 404; one that exists but is closed to the user gives 403.
web::Handler ProjectAccessMiddleware() {
  return [](web::Context& c) {
    auto* user = c.Get<models::User>("user");
    if (user == nullptr) {
      api::ErrorResponse(c, 401, "User not authenticated");
      return c.Abort();
    }
    const std::string_view project_id = c.Param("project_id");
    if (project_id.empty()) {
      api::ErrorResponse(c, 400, "Project ID required");
      return c.Abort();
    }
    // The path text is bound as a parameter: text that is not a number matches nothing.
    models::Project project;
    // "Members" is requested along with the project because HasMember below depends on it.
    if (!models::FirstByID(project, models::Value(std::string(project_id)), {"Members"}).ok()) {
      api::ErrorResponse(c, 404, "Project not found");
      return c.Abort();
    }
    if (!project.IsOwner(user->ID) && !project.HasMember(user->ID)) {
      api::ErrorResponse(c, 403, "Access denied to project");
      return c.Abort();
    }
    // Later handlers can take the loaded project from the context instead of querying again.
    c.Set("project", std::move(project));
    c.Next();
  };
}

}  // namespace tarnwell::middleware
