// The /uploads route through the real server: a file far larger than one write chunk
// arrives whole and exact, ranges that straddle chunk boundaries too, and HEAD sends the
// same headers without a body.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/fixture.h"

namespace tarnwell::testing {
namespace {

class StaticRouteTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    std::filesystem::create_directories(work_dir() / "uploads");
    content_.resize(20 * 1024 * 1024 + 123);
    std::mt19937 rng(7);
    for (char& c : content_) c = static_cast<char>(rng());
    std::ofstream(work_dir() / "uploads" / "big.bin", std::ios::binary) << content_;
    StoreUploadByHand("big.bin");
  }
  std::string content_;
};

TEST_F(StaticRouteTest, LargeFileStreamsWholeAndExact) {
  auto r = Get("/uploads/big.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(content_.size()));
  EXPECT_EQ(r.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
  ASSERT_EQ(r.body.size(), content_.size());
  EXPECT_TRUE(r.body == content_);
}

TEST_F(StaticRouteTest, RangesAcrossChunkBoundariesAreExact) {
  const uint64_t chunk = 256 * 1024;
  struct Case {
    uint64_t first, last;
  } cases[] = {{chunk - 10, chunk + 10}, {3 * chunk - 1, 7 * chunk + 1}, {0, content_.size() - 1}};
  for (const auto& c : cases) {
    auto r = Get("/uploads/big.bin",
                 {"Range: bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last)});
    EXPECT_EQ(r.status, 206) << c.first;
    EXPECT_EQ(r.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" +
                                             std::to_string(c.last) + "/" +
                                             std::to_string(content_.size()));
    EXPECT_TRUE(r.body == content_.substr(c.first, c.last - c.first + 1)) << c.first;
  }
}

TEST_F(StaticRouteTest, HeadSendsTheHeadersOfGetWithoutBody) {
  auto head = Do({"HEAD", "/uploads/big.bin", "", {}});
  auto get = Get("/uploads/big.bin", {"Range: bytes=0-0"});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(content_.size()));
  EXPECT_EQ(head.Header("Last-Modified"), get.Header("Last-Modified"));
  EXPECT_EQ(head.Header("Accept-Ranges"), "bytes");
  // The connection is still usable after a HEAD of a large file: nothing was left unsent.
  EXPECT_EQ(Get("/health").status, 200);
}

}  // namespace
}  // namespace tarnwell::testing
