// The access-token verifier, on raw token text and on tokens assembled from fuzzed parts.
//
// Input: a mode byte, then header JSON, NUL, claims JSON, NUL, signature bytes. Mode bit 0
// feeds the rest as the token text itself; otherwise the parts are base64url-encoded and,
// with mode bit 1, signed with the real key under the header's own "alg" when that names an
// HMAC. Checks: nothing is accepted unless its header is an object whose "alg" is HS256,
// HS384 or HS512 and its third segment is that HMAC of the first two under the key, with
// the time claims in force; a correctly signed, well-formed token with valid times is
// accepted; base64url round-trips.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <string>

#include "auth/base64url.h"
#include "auth/token.h"
#include "json/binding.h"
#include "json/json.h"
#include "support.h"

namespace {

namespace auth = tarnwell::auth;
namespace json = tarnwell::json;
using tarnwell::fuzz::Printable;

constexpr std::string_view kKey = "fuzz-signing-key-0123456789abcdef";
constexpr int64_t kNow = 1800000000;

const EVP_MD* Digest(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

std::string Mac(const EVP_MD* md, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The "alg" the verifier should go by: the last member of that name, when it is text.
const EVP_MD* HeaderDigest(std::string_view header_json, bool& is_object) {
  json::JsonParseResult h = json::ParseJson(header_json);
  is_object = h.ok && h.value.kind == json::JsonValue::Kind::kObject;
  if (!is_object) return nullptr;
  const EVP_MD* md = nullptr;
  for (const auto& [k, v] : h.value.members) {
    if (k == "alg") md = v.kind == json::JsonValue::Kind::kString ? Digest(v.text) : nullptr;
  }
  return md;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // base64url both ways.
  const std::string encoded = auth::Base64UrlEncode(rest);
  FUZZ_CHECK(encoded.find('=') == std::string::npos, "padding written");
  auto decoded = auth::Base64UrlDecode(encoded);
  FUZZ_CHECK(decoded && *decoded == rest, "base64url round trip");

  std::string token;
  std::string header_json, claims_json;
  bool signed_by_us = false;
  if (mode & 1) {
    token = std::string(rest);
  } else {
    size_t a = rest.find('\0');
    size_t b = a == std::string_view::npos ? a : rest.find('\0', a + 1);
    if (b == std::string_view::npos) return 0;
    header_json = std::string(rest.substr(0, a));
    claims_json = std::string(rest.substr(a + 1, b - a - 1));
    token = auth::Base64UrlEncode(header_json) + "." + auth::Base64UrlEncode(claims_json);
    bool is_object = false;
    const EVP_MD* md = HeaderDigest(header_json, is_object);
    if ((mode & 2) && md != nullptr) {
      token += "." + auth::Base64UrlEncode(Mac(md, token));
      signed_by_us = true;
    } else {
      token += "." + auth::Base64UrlEncode(rest.substr(b + 1));
    }
  }

  auth::Claims claims;
  const bool valid = auth::VerifyToken(token, kKey, claims, kNow);

  if (valid) {
    // Soundness: re-derive everything from the text as received.
    size_t d1 = token.find('.');
    size_t d2 = token.find('.', d1 + 1);
    FUZZ_CHECK(d1 != std::string::npos && d2 != std::string::npos &&
                   token.find('.', d2 + 1) == std::string::npos,
               "accepted without three segments: " + Printable(token));
    auto h = auth::Base64UrlDecode(std::string_view(token).substr(0, d1));
    FUZZ_CHECK(h.has_value(), "accepted an undecodable header");
    bool is_object = false;
    const EVP_MD* md = HeaderDigest(*h, is_object);
    FUZZ_CHECK(is_object && md != nullptr,
               "accepted a header without an HMAC alg: " + Printable(*h));
    auto sig = auth::Base64UrlDecode(std::string_view(token).substr(d2 + 1));
    FUZZ_CHECK(sig && *sig == Mac(md, std::string_view(token).substr(0, d2)),
               "accepted a signature that is not ours: " + Printable(token));
    FUZZ_CHECK(claims.ExpiresAt == 0 || claims.ExpiresAt >= kNow, "accepted an expired token");
    FUZZ_CHECK(claims.NotBefore == 0 || claims.NotBefore <= kNow, "accepted before nbf");
    FUZZ_CHECK(claims.IssuedAt == 0 || claims.IssuedAt <= kNow, "accepted before iat");
  }

  if (signed_by_us) {
    // Completeness: our own well-formed token with valid times must pass.
    auth::Claims expected;
    auto fields = json::EraseFields(auth::Claims::Schema(), expected);
    const bool binds = json::BindBody(claims_json, "Claims", fields, false).ok();
    if (binds && expected.Valid(kNow)) {
      FUZZ_CHECK(valid, "refused a correctly signed token: " + Printable(header_json) + " " +
                            Printable(claims_json));
      FUZZ_CHECK(claims.UserID == expected.UserID, "claims differ from the payload");
    }
    // The same token under another key, or the empty key, never passes.
    auth::Claims other;
    FUZZ_CHECK(!auth::VerifyToken(token, "another-key", other, kNow), "passed under another key");
    FUZZ_CHECK(!auth::VerifyToken(token, "", other, kNow), "passed under the empty key");
  }
  return 0;
}
