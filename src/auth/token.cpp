/*
 * Issues and checks JSON Web Tokens signed with an HMAC. GenerateToken turns a user into Claims,
 * encodes header and payload, and appends a MAC computed over that encoded text. VerifyToken goes
 * the other way: it splits the token, binds the payload, checks the algorithm and the time claims,
 * then recomputes the MAC and compares. Both go through Hmac, whose keyed contexts belong to one
 * thread each and so need no lock.
 */
#include "auth/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "auth/base64url.h"
#include "json/json.h"
#include "models/records.h"

namespace tarnwell::auth {

namespace {

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// EVP_sha256 and its siblings return the same pointer at each call, which lets Hmac compare
// digests by address. Another name, such as "none", gives null, and VerifyToken then refuses the
// token.
const EVP_MD* DigestFor(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// A keyed HMAC context, kept per thread: OpenSSL 3's one-shot HMAC() looks the algorithms
// up again on every call, behind a lock that every thread shares, and that cost more than
// hashing a token.
struct KeyedMac {
  const EVP_MD* md;
  std::string key;
  EVP_MAC_CTX* ctx;
  KeyedMac(const EVP_MD* m, std::string_view k, EVP_MAC_CTX* c) : md(m), key(k), ctx(c) {}
  ~KeyedMac() { EVP_MAC_CTX_free(ctx); }
  // The destructor frees ctx, so a copy would free it twice.
  KeyedMac(const KeyedMac&) = delete;
  KeyedMac& operator=(const KeyedMac&) = delete;
};

// A process has one signing key; tests make a few. Past this many, the oldest goes.
constexpr size_t kKeyedMacsPerThread = 4;

EVP_MAC_CTX* NewKeyedMac(const EVP_MD* md, std::string_view key) {
  // Fetched once per process, at the first call, and then shared by the threads.
  static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (hmac == nullptr) return nullptr;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
  if (ctx == nullptr) return nullptr;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) !=
      1) {
    EVP_MAC_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Returns the raw MAC bytes, 32 for SHA-256 and 64 for SHA-512, or an empty string on failure,
// which callers must check for.
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  thread_local std::vector<std::unique_ptr<KeyedMac>> macs;
  KeyedMac* mac = nullptr;
  for (const auto& m : macs) {
    if (m->md == md && m->key == key) mac = m.get();
  }
  // A new context comes keyed and ready. A kept one still holds the state of its last message, so
  // it is initialised again with a null key, which keeps the key and starts a new message.
  if (mac == nullptr) {
    EVP_MAC_CTX* ctx = NewKeyedMac(md, key);
    if (ctx == nullptr) return "";
    // New entries go to the back, so the front one is the oldest by creation, not by last use.
    if (macs.size() == kKeyedMacsPerThread) macs.erase(macs.begin());
    macs.push_back(std::make_unique<KeyedMac>(md, key, ctx));
    mac = macs.back().get();
  } else if (EVP_MAC_init(mac->ctx, nullptr, 0, nullptr) != 1) {  // again, with its key
    return "";
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_update(mac->ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1 ||
      EVP_MAC_final(mac->ctx, out, &len, sizeof out) != 1) {
    return "";
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

// Binds the JSON names to the members for VerifyToken. ToJson writes the same names by hand, so a
// claim added here must be added there as well.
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

// Zero means the claim is absent and skips its check. With now at 1000, an ExpiresAt of 999 or a
// NotBefore of 1001 fails, while all zeros pass.
bool Claims::Valid(int64_t now) const {
  if (ExpiresAt != 0 && ExpiresAt < now) return false;
  if (IssuedAt != 0 && IssuedAt > now) return false;
  if (NotBefore != 0 && NotBefore > now) return false;
  return true;
}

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
  // Comparing with kMax - now keeps the sum from overflowing: a huge lifetime ends at kMax, while
  // 86400 at now 1000000 gives 1086400.
  claims.ExpiresAt = settings.ttl_seconds > kMax - now ? kMax : now + settings.ttl_seconds;
  claims.Issuer = "tarnwell";
  std::string input = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  input += '.';
  input += Base64UrlEncode(claims.ToJson());
  // The MAC covers the encoded text with its dot, the same bytes VerifyToken takes as everything
  // before the second dot.
  std::string mac = Hmac(EVP_sha256(), settings.key, input);
  if (mac.empty()) return std::nullopt;
  input += '.';
  input += Base64UrlEncode(mac);
  return input;
}

bool VerifyToken(std::string_view token, std::string_view key, Claims& claims) {
  return VerifyToken(token, key, claims, NowSeconds());
}

// The payload is bound into claims before the signature is checked, so claims may be changed even
// when the result is false; use it only after true.
bool VerifyToken(std::string_view token, std::string_view key, Claims& claims, int64_t now) {
  if (key.empty()) return false;
  const size_t dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return false;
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
  if (!json::BindBody(*claims_json, "Claims", fields, /*check_rules=*/false).ok()) return false;

  // Only the HMAC family can verify under a plain byte-string key.
  const EVP_MD* md = nullptr;
  // The loop does not stop at a match, so if "alg" is repeated the last one counts, and a value
  // that is not a string clears an earlier choice.
  for (const auto& [name, value] : header.value.members) {
    if (name == "alg") {
      md = value.kind == json::JsonValue::Kind::kString ? DigestFor(value.text) : nullptr;
    }
  }
  if (md == nullptr) return false;
  if (!claims.Valid(now)) return false;

  auto signature = Base64UrlDecode(token.substr(dot2 + 1));
  if (!signature) return false;
  const std::string expected = Hmac(md, key, token.substr(0, dot2));
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  // Its running time does not depend on where the bytes differ.
  if (expected.empty() || signature->size() != expected.size()) return false;
  return CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) == 0;
}

}  // namespace tarnwell::auth
