// GET /health/ready on the real binary: ready while the store reads, 503 naming the failure
// within its one-second budget while another process holds the database locked, ready again
// afterwards; /health answers as always throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/fault_support.h"

namespace tarnwell::testing::faults {
namespace {

TEST(ReadinessTest, FollowsWhetherTheStoreCanBeReadWhileHealthStaysAsItIs) {
  ScratchDir dir("ready");
  // A rollback journal, where an exclusive lock held elsewhere keeps readers out.
  ServerProcess server(
      TARNWELL_BINARY, dir.path(),
      {{"TARNWELL_ADMIN_PASSWORD", "ready-admin-pw"}, {"TARNWELL_DB_JOURNAL", "delete"}});
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();
  const std::string health = R"({"message":"Tarnwell API is running","status":"ok"})";

  Reply ready = Call(port, "GET", "/health/ready");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, R"({"database":"ok","status":"ok"})");

  {
    SqliteLock lock(dir.path() / "tarnwell.db", "BEGIN EXCLUSIVE");
    ASSERT_TRUE(lock.ok()) << lock.output();
    const auto start = std::chrono::steady_clock::now();
    Reply locked = Call(port, "GET", "/health/ready");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(locked.status, 503);
    EXPECT_EQ(locked.body, R"({"database":"database is locked","status":"unavailable"})");
    // The budget is a second; the store's own busy wait would be five.
    EXPECT_LT(took, std::chrono::milliseconds(4000));
    Reply plain = Call(port, "GET", "/health");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, health);
  }

  Reply again = Call(port, "GET", "/health/ready");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(Call(port, "GET", "/health").body, health);
  // The trailing-slash form of /health still redirects as before.
  EXPECT_EQ(Call(port, "GET", "/health/").status, 301);
}

}  // namespace
}  // namespace tarnwell::testing::faults
