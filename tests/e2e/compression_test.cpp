// Compressed answers over loopback: which requests get gzip, that the compressed bytes are
// exactly the plain answer, and that a request without Accept-Encoding gets the plain answer
// with no header added.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture.h"
#include "support/helpers.h"

namespace tarnwell::testing {
namespace {

// The gzip member `data` decompressed, or "<not gzip>".
std::string Gunzip(const std::string& data) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // libdeflate writes into a buffer of fixed size and does not grow it, so room for 64 MiB is set
  // aside first. A longer result would fail and be reported as "<not gzip>" too.
  std::string out(64 << 20, '\0');
  size_t n = 0;
  const auto rc =
      libdeflate_gzip_decompress(d, data.data(), data.size(), out.data(), out.size(), &n);
  // Freed before the result is looked at, so the failure path does not leak it.
  libdeflate_free_decompressor(d);
  if (rc != LIBDEFLATE_SUCCESS) return "<not gzip>";
  // Cuts the buffer to the n bytes written; otherwise the trailing zero bytes would break the
  // comparison with the plain body.
  out.resize(n);
  return out;
}

// Gives each test a project with a long task list to request with different Accept-Encoding
// headers. The data does not change between requests, so a plain answer can be compared byte for
// byte with a decompressed one.
class CompressionTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    if (HasFatalFailure()) return;
    owner_ = InsertUser("owner@example.com");
    project_ = InsertProject("Main", owner_.ID);
    // Thirty tasks bring the list over 1 KiB, below which answers are not compressed.
    for (int i = 0; i < 30; ++i) InsertTask("task " + std::to_string(i), project_.ID, owner_.ID);
    auth_ = BearerFor(owner_, settings_.signing_key);
    list_ = "/api/v1/projects/" + std::to_string(project_.ID) + "/tasks";
  }

  // Takes the headers by value so that the token can be added to this call's own copy.
  HttpResult List(std::vector<std::string> extra = {}) {
    extra.push_back(auth_);
    return Get(list_, extra);
  }

  models::User owner_;
  models::Project project_;
  std::string auth_;
  std::string list_;
};

TEST_F(CompressionTest, RequestWithoutAcceptEncodingGetsThePlainAnswer) {
  const HttpResult plain = List();
  ASSERT_EQ(plain.status, 200);
  // Guards the checks below: with a smaller body, a missing Content-Encoding would say nothing
  // about the request header.
  ASSERT_GE(plain.body.size(), 1024u);
  EXPECT_FALSE(plain.HasHeader("Content-Encoding"));
  EXPECT_FALSE(plain.HasHeader("Vary"));
  EXPECT_EQ(plain.Header("Content-Length"), std::to_string(plain.body.size()));
  EXPECT_EQ(Json::Parse(plain.body)["data"].size(), 30u);
}

TEST_F(CompressionTest, GzipIsSentToTheRequestsThatTakeIt) {
  const std::string plain = List().body;
  struct Case {
    const char* accept_encoding;
    bool gzip;
  };
  // Any weight above zero takes gzip, even 0.001 or one below that of br. A weight that cannot be
  // read counts as a refusal. In "gzip;q=0, *" the entry that names gzip wins over the wildcard.
  const Case cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"*", true},
      {"br;q=1.0, gzip;q=0.5", true},
      {"gzip;q=0.001", true},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"gzip;q=high", false},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"br", false},
      {"identity", false},
  };
  for (const Case& c : cases) {
    const HttpResult r = List({std::string("Accept-Encoding: ") + c.accept_encoding});
    ASSERT_EQ(r.status, 200) << c.accept_encoding;
    // Whatever was asked, a cache must key this answer on the header.
    EXPECT_EQ(r.HeaderValues("Vary"), std::vector<std::string>{"Accept-Encoding"})
        << c.accept_encoding;
    // The length must be that of the bytes sent, so for a gzip answer it is the compressed size.
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size())) << c.accept_encoding;
    if (c.gzip) {
      EXPECT_EQ(r.Header("Content-Encoding"), "gzip") << c.accept_encoding;
      // A plain body of 4096 bytes, for example, would have to shrink to fewer than 1024.
      EXPECT_LT(r.body.size(), plain.size() / 4) << c.accept_encoding;
      EXPECT_EQ(Gunzip(r.body), plain) << c.accept_encoding;
    } else {
      EXPECT_FALSE(r.HasHeader("Content-Encoding")) << c.accept_encoding;
      EXPECT_EQ(r.body, plain) << c.accept_encoding;
    }
  }
}

TEST_F(CompressionTest, SecondAcceptEncodingHeaderCounts) {
  // A server that read only the first of the two lines would see br and answer plain.
  const HttpResult r = List({"Accept-Encoding: br", "Accept-Encoding: gzip"});
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Gunzip(r.body), List().body);
}

// Small answers, error answers under 1 KiB and what is not JSON go out as they are.
TEST_F(CompressionTest, SmallAndNonJsonAnswersStayPlain) {
  const std::string gzip = "Accept-Encoding: gzip";
  const HttpResult health = Get("/health", {gzip});
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, R"({"message":"Tarnwell API is running","status":"ok"})");
  EXPECT_FALSE(health.HasHeader("Content-Encoding"));
  // An answer too small to be compressed gets no Vary either, although the request asked for gzip.
  EXPECT_FALSE(health.HasHeader("Vary"));

  const HttpResult denied = Get(list_, {gzip});
  EXPECT_EQ(denied.status, 401);
  EXPECT_FALSE(denied.HasHeader("Content-Encoding"));

  std::filesystem::create_directories(work_dir() / "uploads");
  // Well over 1 KiB and easy to compress, so size cannot be what keeps this answer plain.
  const std::string text(4096, 'a');
  {
    // The inner block closes the stream, so all the bytes are in the file before the server is
    // asked for it.
    std::ofstream out(work_dir() / "uploads" / "big.json", std::ios::binary);
    out << text;
  }
  StoreUploadByHand("big.json");
  const HttpResult file = Get("/uploads/big.json", {gzip});
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, text);
  EXPECT_FALSE(file.HasHeader("Content-Encoding"));
}

}  // namespace
}  // namespace tarnwell::testing
