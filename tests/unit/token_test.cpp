// Access tokens: verification against hand-made and published vectors, issuing, the
// base64url reader, and the kept signing key.
#include "auth/token.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "auth/base64url.h"
#include "auth/signing_key.h"
#include "base/config.h"
#include "models/records.h"
#include "support/fd_capture.h"

namespace tarnwell::auth {
namespace {

using tarnwell::testing::CaptureFd;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kKey[] = "unit-test-signing-key";
// A fixed clock passed to VerifyToken, so the time rules can be tested to the exact second.
constexpr int64_t kNow = 1700000000;

// base64url written independently of the code under test (OpenSSL's standard alphabet,
// translated), with or without the "=" padding.
std::string B64(std::string_view bytes, bool padded = false) {
  // Three bytes become four characters, rounded up, and EVP_EncodeBlock adds a terminating null: 5
  // bytes need 4 * 2 + 1 = 9. The returned count leaves out the null, so the resize below drops
  // it.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  for (char& ch : out) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  if (!padded) {
    while (!out.empty() && out.back() == '=') out.pop_back();
  }
  return out;
}

// The digest decides the length: 32 bytes for SHA-256, 48 for SHA-384, 64 for SHA-512. The result
// is built from pointer and length because it may contain null bytes.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view input) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// A token from the given header and payload texts, signed under `key` with `md`.
std::string Sign(std::string_view header, std::string_view payload, std::string_view key = kKey,
                 const EVP_MD* md = EVP_sha256(), bool padded = false) {
  // The signature covers the encoded text with its dot, not the JSON itself. Padding therefore
  // changes the signed input as well.
  std::string input = B64(header, padded) + "." + B64(payload, padded);
  return input + "." + B64(Mac(md, key, input), padded);
}

std::string Hs256(std::string_view payload) {
  return Sign(R"({"alg":"HS256","typ":"JWT"})", payload);
}

// alg_json is inserted as raw JSON, so a text value must bring its own quotes. The signature is
// appended unchanged and nothing is computed, which allows tokens with an empty one.
std::string WithHeader(std::string_view alg_json, std::string_view signature) {
  return B64(std::string(R"({"alg":)") + std::string(alg_json) + R"(,"typ":"JWT"})") + "." +
         B64(R"({"user_id":7})") + "." + std::string(signature);
}

// The same token with the middle character of segment `segment` (0, 1, 2) changed to
// another character of the alphabet.
std::string Flip(const std::string& token, int segment) {
  size_t start = 0;
  for (int i = 0; i < segment; ++i) start = token.find('.', start) + 1;
  std::string out = token;
  const size_t end = out.find('.', start);
  // In "abcd.efgh", segment 1 runs from 5 to 9, so index 7, the 'g', is changed. A middle
  // character carries six bits of data, whereas the last one of a segment may hold unused bits.
  // The final segment has no dot after it and ends with the string.
  char& ch = out[(start + (end == std::string::npos ? out.size() : end)) / 2];
  ch = ch == 'A' ? 'B' : 'A';
  return out;
}

// A constant, so checking it does not depend on B64, Mac or Sign being right. It carries no
// expiry, which is why it still passes with a clock set to 2099.
constexpr char kHandMade[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJ1c2VyX2lkIjo3LCJlbWFpbCI6ImRhbmFAZXhhbXBsZS5jb20iLCJyb2xlIjoibWVtYmVyIn0."
    "2p1VbiO5lHELpmLrtzV7IlqY4101vIp8fXdXWtbCV3c";

// RFC 7515, appendix A.1: header {"typ":"JWT",CRLF "alg":"HS256"}, exp 1300819380 (2011).
constexpr char kRfcToken[] =
    "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
    "fQ."
    "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr unsigned char kRfcKey[] = {
    0x03, 0x23, 0x35, 0x4b, 0x2b, 0x0f, 0xa5, 0xbc, 0x83, 0x7e, 0x06, 0x65, 0x77, 0x7b, 0xa6, 0x8f,
    0x5a, 0xb3, 0x28, 0xe6, 0xf0, 0x54, 0xc9, 0x28, 0xa9, 0x0f, 0x84, 0xb2, 0xd2, 0x50, 0x2e, 0xbf,
    0xd3, 0xfb, 0x5a, 0x92, 0xd2, 0x06, 0x47, 0xef, 0x96, 0x8a, 0xb4, 0xc3, 0x77, 0x62, 0x3d, 0x22,
    0x3d, 0x2e, 0x21, 0x72, 0x05, 0x2e, 0x4f, 0x08, 0xc0, 0xcd, 0x9a, 0xf5, 0x67, 0xd0, 0x80, 0xa3};

// The key is binary and the array has no terminating null, so the length must come from sizeof.
std::string RfcKey() { return std::string(reinterpret_cast<const char*>(kRfcKey), sizeof kRfcKey); }

// Rows name a key or a time only where it differs from the defaults, kKey and kNow.
struct TokenCase {
  const char* name;
  std::string token;
  bool valid;
  std::string key = kKey;
  int64_t now = kNow;
};

TEST(VerifyTokenTest, Vectors) {
  const std::string good = Hs256(R"({"user_id":7,"email":"dana@example.com","role":"member"})");
  const std::string exp_now = std::to_string(kNow);
  const std::string later = std::to_string(kNow + 1);
  // The header has 22 bytes and the payload 25, each one more than a multiple of three, so each
  // gets two '='. The 32-byte signature gets one, which makes the five counted below. Editing
  // either text can change that sum.
  const std::string padded = Sign(R"({"alg":"HS256","x":12})", R"({"user_id":7,"role":"xy"})", kKey,
                                  EVP_sha256(), /*padded=*/true);
  ASSERT_EQ(std::count(padded.begin(), padded.end(), '='), 5) << "the case needs padding";
  // A genuine signature, reused below on altered content to show that it does not carry over.
  const std::string sig = good.substr(good.rfind('.') + 1);
  const std::string hs256_payload = R"({"user_id":7})";

  // Only HS256, HS384 and HS512, spelled exactly so, are accepted. The RS256, ES256 and PS256 rows
  // carry a correct HMAC under the right key and must still fail, because the named algorithm is
  // not an HMAC one. The digest follows the header, so an HS384 header over a SHA-256 MAC fails
  // too. Time limits include the current second: exp, nbf and iat equal to now pass, and one
  // second on the wrong side fails, with no tolerance.
  const std::vector<TokenCase> cases = {
      {"hand-made token", kHandMade, true},
      {"hand-made token, now in 2099", kHandMade, true, kKey, 4070908800},
      {"RFC 7515 A.1 at its own time", kRfcToken, true, RfcKey(), 1300819380},
      {"RFC 7515 A.1 today: exp in 2011", kRfcToken, false, RfcKey(), std::time(nullptr)},
      {"RFC 7515 A.1 under another key", kRfcToken, false, kKey, 1300819380},
      {"HS384", Sign(R"({"alg":"HS384","typ":"JWT"})", hs256_payload, kKey, EVP_sha384()), true},
      {"HS512", Sign(R"({"alg":"HS512","typ":"JWT"})", hs256_payload, kKey, EVP_sha512()), true},
      {"HS384 header over an HS256 mac",
       Sign(R"({"alg":"HS384","typ":"JWT"})", hs256_payload, kKey, EVP_sha256()), false},
      {"alg none, empty signature", WithHeader(R"("none")", ""), false},
      {"alg None, empty signature", WithHeader(R"("None")", ""), false},
      {"alg NONE, empty signature", WithHeader(R"("NONE")", ""), false},
      {"alg none with an HMAC signature", Sign(R"({"alg":"none","typ":"JWT"})", hs256_payload),
       false},
      {"RS256 signed with the key as HMAC secret",
       Sign(R"({"alg":"RS256","typ":"JWT"})", hs256_payload), false},
      {"ES256 signed with the key as HMAC secret",
       Sign(R"({"alg":"ES256","typ":"JWT"})", hs256_payload), false},
      {"PS256 signed with the key as HMAC secret",
       Sign(R"({"alg":"PS256","typ":"JWT"})", hs256_payload), false},
      {"alg in lower case", Sign(R"({"alg":"hs256","typ":"JWT"})", hs256_payload), false},
      {"alg missing", Sign(R"({"typ":"JWT"})", hs256_payload), false},
      {"alg not a text", Sign(R"({"alg":256,"typ":"JWT"})", hs256_payload), false},
      {"header not an object", Sign(R"(["HS256"])", hs256_payload), false},
      {"flipped byte in the header", Flip(good, 0), false},
      {"flipped byte in the claims", Flip(good, 1), false},
      {"flipped byte in the signature", Flip(good, 2), false},
      {"claims re-encoded, signature kept",
       B64(R"({"alg":"HS256","typ":"JWT"})") + "." +
           B64(R"({"user_id":1,"email":"dana@example.com","role":"member"})") + "." + sig,
       false},
      {"header re-encoded, signature kept",
       B64(R"({"alg":"HS256","typ":"JWS"})") + "." +
           B64(R"({"user_id":7,"email":"dana@example.com","role":"member"})") + "." + sig,
       false},
      {"two segments", good.substr(0, good.rfind('.')), false},
      {"four segments", good + "." + sig, false},
      {"four segments, empty last", good + ".", false},
      {"exp is now", Hs256(R"({"user_id":7,"exp":)" + exp_now + "}"), true},
      {"exp one second ago", Hs256(R"({"user_id":7,"exp":)" + std::to_string(kNow - 1) + "}"),
       false},
      {"nbf one second ahead", Hs256(R"({"user_id":7,"nbf":)" + later + "}"), false},
      {"iat one second ahead", Hs256(R"({"user_id":7,"iat":)" + later + "}"), false},
      {"nbf and iat now", Hs256(R"({"user_id":7,"nbf":)" + exp_now + R"(,"iat":)" + exp_now + "}"),
       true},
      {"padded segments", padded, true},
      {"empty signature", good.substr(0, good.rfind('.') + 1), false},
      {"signature under another key",
       Sign(R"({"alg":"HS256","typ":"JWT"})", hs256_payload, "another-key"), false},
      {"signed with the empty key", Sign(R"({"alg":"HS256","typ":"JWT"})", hs256_payload, ""),
       false},
      {"signature cut short", good.substr(0, good.size() - 4), false},
      {"negative user_id", Hs256(R"({"user_id":-7})"), false},
      {"fractional user_id", Hs256(R"({"user_id":7.5})"), false},
      {"text exp", Hs256(R"({"user_id":7,"exp":")" + later + R"("})"), false},
      {"claims not an object", Hs256(R"([7])"), false},
      {"claims not JSON", Hs256(R"({"user_id":7)"), false},
      {"not base64url", std::string("e$J.") + B64(hs256_payload) + "." + sig, false},
      {"empty text", "", false},
  };
  for (const TokenCase& tc : cases) {
    // Declared inside the loop so that claims read from one token cannot carry over into the next
    // case.
    Claims claims;
    EXPECT_EQ(VerifyToken(tc.token, tc.key, claims, tc.now), tc.valid)
        << tc.name << ": " << tc.token;
  }
}

TEST(VerifyTokenTest, HandMadeTokenFillsTheClaims) {
  Claims claims;
  ASSERT_TRUE(VerifyToken(kHandMade, kKey, claims, kNow));
  EXPECT_EQ(claims.UserID, 7u);
  EXPECT_EQ(claims.Email, "dana@example.com");
  EXPECT_EQ(claims.Role, "member");
  // 0 stands for a token without an exp claim.
  EXPECT_EQ(claims.ExpiresAt, 0);
  // Keys match without regard to case, as in request bodies; unknown keys are ignored.
  Claims upper;
  ASSERT_TRUE(
      VerifyToken(Hs256(R"({"USER_ID":9,"Email":"x@y.io","extra":[1]})"), kKey, upper, kNow));
  EXPECT_EQ(upper.UserID, 9u);
  EXPECT_EQ(upper.Email, "x@y.io");
}

TEST(GenerateTokenTest, PayloadHoldsExactlyTheIssuedClaims) {
  models::User user;
  user.ID = 42;
  user.Email = "r<o>&se@example.com";
  user.Role = "admin";
  TokenSettings settings{kKey, 3600};
  // GenerateToken reads the clock itself, so its time is known only to lie between these two
  // readings.
  const int64_t before = std::time(nullptr);
  auto token = GenerateToken(user, settings);
  const int64_t after = std::time(nullptr);
  ASSERT_TRUE(token.has_value());

  const size_t dot1 = token->find('.');
  const size_t dot2 = token->rfind('.');
  // Equal positions would mean a single dot, and the segments cut out below would make no sense.
  ASSERT_NE(dot1, dot2);
  EXPECT_EQ(token->substr(0, dot1), B64(R"({"alg":"HS256","typ":"JWT"})"));
  // Recomputes the signature over everything before the second dot, independently of the code
  // under test.
  EXPECT_EQ(token->substr(dot2 + 1), B64(Mac(EVP_sha256(), kKey, token->substr(0, dot2))));

  // The expiry is the only moving part: find the one that reproduces the segment.
  const std::string claims_segment = token->substr(dot1 + 1, dot2 - dot1 - 1);
  bool matched = false;
  // Usually one round. If the clock moves from 100 to 101 during the call, expiries 3700 and 3701
  // are both tried. Comparing the encoded segment fixes the order of the claims and rules out
  // extra ones.
  for (int64_t t = before; t <= after && !matched; ++t) {
    matched = claims_segment ==
              B64(R"({"user_id":42,"email":"r\u003co\u003e\u0026se@example.com","role":"admin",)"
                  R"("exp":)" +
                  std::to_string(t + 3600) + R"(,"iss":"tarnwell"})");
  }
  EXPECT_TRUE(matched) << Base64UrlDecode(claims_segment).value_or("?");

  Claims claims;
  EXPECT_TRUE(VerifyToken(*token, kKey, claims));
  EXPECT_EQ(claims.UserID, 42u);
  EXPECT_EQ(claims.Issuer, "tarnwell");
  EXPECT_FALSE(VerifyToken(*token, "another-key", claims));
}

TEST(GenerateTokenTest, RefusesSettingsThatWouldMakeAnUnsafeToken) {
  models::User user;
  user.ID = 1;
  // An empty key would let anyone sign tokens, and a lifetime of 0 would give a token that expires
  // at once. Both yield no token at all.
  EXPECT_FALSE(GenerateToken(user, TokenSettings{"", 3600}).has_value());
  EXPECT_FALSE(GenerateToken(user, TokenSettings{kKey, 0}).has_value());
  // A lifetime beyond the clock's range saturates instead of wrapping into the past.
  auto token = GenerateToken(user, TokenSettings{kKey, std::numeric_limits<int64_t>::max()});
  ASSERT_TRUE(token.has_value());
  Claims claims;
  EXPECT_TRUE(VerifyToken(*token, kKey, claims));
  EXPECT_EQ(claims.ExpiresAt, std::numeric_limits<int64_t>::max());
}

TEST(Base64UrlTest, DecodingRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  };
  // Each character holds six bits. "QQ" gives twelve: eight form 'A' and the other four must be
  // zero. In "QR" the last of those four is set. A lone "Q" has too few bits for a byte. Padding
  // may be left out or incomplete, but may not go beyond the group of four, so "QQ=" passes and
  // "QQ===" fails.
  const Case cases[] = {
      {"", true, ""},        {"QQ", true, "A"},
      {"QQ==", true, "A"},   {"QQ=", true, "A"},  // completed to a multiple of four
      {"QUI", true, "AB"},   {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"}, {"-_8", true, "\xfb\xff"},
      {"Q", false, ""},      {"Q===", false, ""},
      {"QQ===", false, ""},  {"QUJD==", false, ""},
      {"QR", false, ""},  // unused bits set: not the encoding of any byte string
      {"Q=Q=", false, ""},   {"QQ+/", false, ""},  // the standard alphabet is not base64url
      {"QQ Q", false, ""},
  };
  for (const Case& tc : cases) {
    auto got = Base64UrlDecode(tc.text);
    EXPECT_EQ(got.has_value(), tc.ok) << tc.text;
    if (got && tc.ok) {
      EXPECT_EQ(*got, tc.bytes) << tc.text;
    }
  }
  // Lengths 0 to 4 cover all three remainders modulo 3. The last value begins with six set bits,
  // which encode as '_', so the two special characters of the alphabet are not left untested.
  for (std::string_view bytes : {"", "a", "ab", "abc", "\xff\xfe\xfd\xfc"}) {
    EXPECT_EQ(Base64UrlEncode(bytes), B64(bytes));
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)), std::string(bytes));
  }
}

// LoadSigningKey keeps its file under a relative name, so each test moves into an empty directory
// of its own. The working directory belongs to the whole process, so these tests must not run in
// parallel threads.
class SigningKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // An array, not a pointer to a literal, because mkdtemp writes the generated name into it.
    char tmpl[] = "/tmp/tarnwell-key-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leave the directory before deleting it, or the process would be left in one that no longer
    // exists and later relative paths would fail.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path previous_;
  std::filesystem::path dir_;
};

// The first load creates the key file and the second has to read it back. A new key on each start
// would make tokens issued earlier invalid.
TEST_F(SigningKeyTest, GeneratedOnceKeptPrivateAndReused) {
  Config config;
  // Descriptor 2 is standard error. Stop() returns what was written during the load, so the log
  // can be searched for the key.
  CaptureFd first_log(2);
  auto key = LoadSigningKey(config);
  const std::string first_text = first_log.Stop();
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_GE(key->size(), 32u);

  struct stat st {};
  ASSERT_EQ(::stat("tarnwell.secret", &st), 0);
  // The mask keeps just the permission bits, dropping the file type. 0600 lets the owner read and
  // write and gives group and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THAT(first_text, HasSubstr("tarnwell.secret"));
  // The log may name the file but must not show the key itself.
  EXPECT_THAT(first_text, Not(HasSubstr(*key)));

  CaptureFd second_log(2);
  auto again = LoadSigningKey(config);
  const std::string second_text = second_log.Stop();
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(*again, *key);
  EXPECT_THAT(second_text, HasSubstr("tarnwell.secret"));
  EXPECT_THAT(second_text, Not(HasSubstr(*key)));
}

TEST_F(SigningKeyTest, ConfiguredKeyWinsAndIsNeverLogged) {
  Config config;
  config.jwt_secret = "configured-secret-value-123";
  CaptureFd log(2);
  auto key = LoadSigningKey(config);
  const std::string text = log.Stop();
  ASSERT_TRUE(key.ok()) << key.message();
  EXPECT_EQ(*key, "configured-secret-value-123");
  EXPECT_THAT(text, Not(HasSubstr("configured-secret-value-123")));
  // With a configured key nothing may be written to disk, so no second key is left behind that
  // could take over later.
  EXPECT_FALSE(std::filesystem::exists("tarnwell.secret"));
}

// A file holding only a line break counts as empty and must be reported. Going on would mean
// signing with an empty key, and silently making a new one would hide the damaged file. The inner
// block closes the stream, so the content is on disk before the load.
TEST_F(SigningKeyTest, EmptyKeptKeyIsAnError) {
  { std::ofstream("tarnwell.secret") << "\n"; }
  Config config;
  CaptureFd log(2);
  auto key = LoadSigningKey(config);
  EXPECT_FALSE(key.ok());
  log.Stop();
  // The message has to name the file, so that whoever starts the server knows what to repair.
  EXPECT_THAT(key.message(), HasSubstr("tarnwell.secret"));
}

}  // namespace
}  // namespace tarnwell::auth
