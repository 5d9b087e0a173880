// Forged and confused tokens over HTTP, on protected routes: "alg" none in any spelling,
// the public-key algorithms (with an HMAC under the real key as their signature, the usual
// confusion attack), an empty signature, a signature under another key, and one under the
// empty key are all refused with 401 "Invalid token"; the one correctly signed token of the
// same claims is admitted.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <string>
#include <vector>

#include "auth/base64url.h"
#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

using auth::Base64UrlEncode;

// Returns the raw digest bytes, not hex: HMAC() sets n to the real length, 32 for SHA-256 and 64
// for SHA-512, within a buffer sized for the largest digest.
std::string Hmac(const EVP_MD* md, const std::string& key, const std::string& input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

class SecurityTokensTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    user_ = InsertUser("victim@example.com");
    project_ = InsertProject("guarded", user_.ID);
    // Kept already encoded, because the signature covers the encoded text and every token here
    // shares it. The expiry lies an hour ahead, so a refusal cannot be put down to an expired
    // token.
    claims_ = Base64UrlEncode(R"({"user_id":)" + std::to_string(user_.ID) +
                              R"(,"email":"victim@example.com","role":"admin","exp":)" +
                              std::to_string(std::time(nullptr) + 3600) + R"(,"iss":"tarnwell"})");
  }

  // header.claims.signature, the signature given as raw bytes.
  std::string Token(const std::string& header_json, const std::string& signature) const {
    return Base64UrlEncode(header_json) + "." + claims_ + "." + Base64UrlEncode(signature);
  }
  // The HMAC runs over the encoded header, the dot and the encoded claims. Nothing ties md to the
  // alg named in the header, which lets a case name one algorithm and use another.
  std::string Signed(const std::string& header_json, const EVP_MD* md, const std::string& key) {
    const std::string input = Base64UrlEncode(header_json) + "." + claims_;
    return input + "." + Base64UrlEncode(Hmac(md, key, input));
  }

  // The project belongs to user_, so a valid token gets 200 on all three paths and a 401 can only
  // come from the token.
  std::vector<std::string> ProtectedPaths() const {
    return {"/api/v1/auth/profile", "/api/v1/projects",
            "/api/v1/projects/" + std::to_string(project_.ID)};
  }

  models::User user_;
  models::Project project_;
  std::string claims_;
};

TEST_F(SecurityTokensTest, ForgedTokensAreRefused) {
  const std::string& key = settings_.signing_key;
  struct Case {
    std::string name;
    std::string token;
  };
  std::vector<Case> cases;
  for (const char* alg : {"none", "None", "NONE", "nOnE"}) {
    const std::string header = std::string(R"({"alg":")") + alg + R"(","typ":"JWT"})";
    cases.push_back({std::string("alg ") + alg + ", no signature", Token(header, "")});
    // The HMAC is the correct one for this exact header and claims, so a check that ignored alg
    // would let the token in.
    cases.push_back(
        {std::string("alg ") + alg + ", HMAC signature",
         Token(header, Hmac(EVP_sha256(), key, Base64UrlEncode(header) + "." + claims_))});
  }
  for (const char* alg : {"RS256", "ES256", "PS256", "RS512", "EdDSA"}) {
    const std::string header = std::string(R"({"alg":")") + alg + R"(","typ":"JWT"})";
    cases.push_back({std::string("alg ") + alg + " signed as HMAC with the key",
                     Signed(header, EVP_sha256(), key)});
  }
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  cases.push_back({"empty signature", Token(hs256, "")});
  cases.push_back({"signature from another key", Signed(hs256, EVP_sha256(), "another-key")});
  cases.push_back({"signed with the empty key", Signed(hs256, EVP_sha256(), "")});
  // The key is right but the signature is 64 bytes long, where HS256 calls for 32.
  cases.push_back({"HS256 named, HS512 used", Signed(hs256, EVP_sha512(), key)});
  cases.push_back({"alg missing", Signed(R"({"typ":"JWT"})", EVP_sha256(), key)});
  cases.push_back({"alg not text", Signed(R"({"alg":["HS256"]})", EVP_sha256(), key)});
  cases.push_back({"alg in lower case", Signed(R"({"alg":"hs256"})", EVP_sha256(), key)});
  // The signature is valid for HS256, so a parser that kept the first of the two alg values would
  // admit this token.
  cases.push_back(
      {"later alg none wins", Signed(R"({"alg":"HS256","alg":"none"})", EVP_sha256(), key)});
  {
    std::string t = Signed(hs256, EVP_sha256(), key);
    // find gives the first dot, so +3 is the third character of the claims. They start with
    // "eyJ1", and flipping the lowest bit turns J into K, still a base64url character; the
    // signature no longer matches the text.
    t[t.find('.') + 3] ^= 1;  // one character of the claims
    cases.push_back({"claims changed after signing", t});
  }
  // No second dot at all, unlike the empty signature case, which still has three segments.
  cases.push_back({"two segments", Base64UrlEncode(hs256) + "." + claims_});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& path : ProtectedPaths()) {
      HttpResult r = Get(path, {"Authorization: Bearer " + c.token});
      EXPECT_EQ(r.status, 401) << path << ": " << r.body;
      // The message is compared as well, since the status alone would not tell this refusal from
      // another 401.
      EXPECT_EQ(Json::Parse(r.body)["error"].Str(), "Invalid token") << path;
    }
  }

  // The same claims, signed as the server signs: admitted everywhere.
  for (const EVP_MD* md : {EVP_sha256(), EVP_sha384(), EVP_sha512()}) {
    const std::string name = md == EVP_sha256() ? "HS256" : md == EVP_sha384() ? "HS384" : "HS512";
    const std::string token = Signed(R"({"alg":")" + name + R"(","typ":"JWT"})", md, key);
    for (const auto& path : ProtectedPaths()) {
      EXPECT_EQ(Get(path, {"Authorization: Bearer " + token}).status, 200) << name << " " << path;
    }
  }
}

}  // namespace
}  // namespace tarnwell::testing
