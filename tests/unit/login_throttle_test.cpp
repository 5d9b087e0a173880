// The login throttle's table and the trusted-proxy lists it relies on.
#include "api/login_throttle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/ip_networks.h"

namespace tarnwell {
namespace {

using api::LoginThrottle;
using std::chrono::seconds;

// The throttle is told the time with each call, so the tests move the clock by adding seconds and
// never wait.
const LoginThrottle::Clock::time_point t0{};

TEST(LoginThrottleTest, BlocksThePairAfterTheLimitUntilTheWindowPasses) {
  LoginThrottle t(3, seconds(900));
  // RetryAfter is asked before each failure is recorded, so the third attempt is still let through
  // and only the next one is blocked.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.1", t0 + seconds(i)), 0) << i;
    t.Failed("a@x.io", "10.0.0.1", t0 + seconds(i));
  }
  // Counted from the first failure.
  EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.1", t0 + seconds(3)), 897);
  // The first failure was at 0, so the block ends at 900: 897 seconds remain at 3, one at 899 and
  // none at 900. Later failures do not extend it.
  EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.1", t0 + seconds(899)), 1);
  // Other pairs are not touched.
  EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.2", t0 + seconds(3)), 0);
  EXPECT_EQ(t.RetryAfter("b@x.io", "10.0.0.1", t0 + seconds(3)), 0);
  EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.1", t0 + seconds(900)), 0);
  // The pair starts again from nothing.
  t.Failed("a@x.io", "10.0.0.1", t0 + seconds(901));
  // One failure after the window has passed is far from the limit of 3, so the old three are gone.
  EXPECT_EQ(t.RetryAfter("a@x.io", "10.0.0.1", t0 + seconds(902)), 0);
}

TEST(LoginThrottleTest, FailuresOfAnOldWindowDoNotCountAndSuccessClears) {
  LoginThrottle t(3, seconds(60));
  t.Failed("a@x.io", "c", t0);
  t.Failed("a@x.io", "c", t0 + seconds(1));
  // If the two earlier failures still counted, this would be the third and the pair would be
  // blocked.
  t.Failed("a@x.io", "c", t0 + seconds(61));  // a new window: one failure
  EXPECT_EQ(t.RetryAfter("a@x.io", "c", t0 + seconds(62)), 0);
  t.Failed("a@x.io", "c", t0 + seconds(62));
  // Failures at 61 and 62 are cleared here. Without that, the one at 63 would be the third in its
  // window and would block the pair.
  t.Succeeded("a@x.io", "c");
  t.Failed("a@x.io", "c", t0 + seconds(63));
  t.Failed("a@x.io", "c", t0 + seconds(64));
  EXPECT_EQ(t.RetryAfter("a@x.io", "c", t0 + seconds(65)), 0);
  EXPECT_EQ(t.size(), 1u);
}

// The limit is 2 and the table holds 100 pairs. The victim has two failures and is blocked, while
// a guessed pair fails once and stays below the limit, which makes it the first to go.
TEST(LoginThrottleTest, TableStaysWithinItsCapacityAndKeepsBlockedPairsLongest) {
  LoginThrottle t(2, seconds(900), 100);
  t.Failed("victim@x.io", "c", t0);
  t.Failed("victim@x.io", "c", t0);
  ASSERT_GT(t.RetryAfter("victim@x.io", "c", t0), 0);
  // A flood of fresh pairs evicts only pairs that are not blocked.
  for (int i = 0; i < 10000; ++i) t.Failed("guess" + std::to_string(i) + "@x.io", "c", t0);
  EXPECT_LE(t.size(), 100u);
  EXPECT_GT(t.RetryAfter("victim@x.io", "c", t0 + seconds(1)), 0);
  // With nothing but blocked pairs left, the oldest goes first.
  for (int i = 0; i < 200; ++i) {
    // Two failures block each of these 200 pairs, twice what the table can hold. They all carry
    // the time t0, so the clock cannot tell which pair is older.
    t.Failed("b" + std::to_string(i), "c", t0);
    t.Failed("b" + std::to_string(i), "c", t0);
  }
  EXPECT_LE(t.size(), 100u);
  EXPECT_EQ(t.RetryAfter("victim@x.io", "c", t0 + seconds(1)), 0);
  // The newest pair must survive, so eviction may not simply drop the latest arrival.
  EXPECT_GT(t.RetryAfter("b199", "c", t0 + seconds(1)), 0);
}

// With the limit at 0 failures are not even stored. A plain comparison of the count with the limit
// would block everybody instead.
TEST(LoginThrottleTest, ZeroLimitSwitchesItOff) {
  LoginThrottle t(0, seconds(900));
  for (int i = 0; i < 50; ++i) t.Failed("a@x.io", "c", t0);
  EXPECT_EQ(t.RetryAfter("a@x.io", "c", t0), 0);
  EXPECT_EQ(t.size(), 0u);
}

TEST(IpNetworksTest, ParsesAddressesAndNetworksAndMatches) {
  struct Case {
    const char* list;
    const char* address;
    bool contained;
  };
  // A /25 covers the last octets 0 to 127, so .127 is inside and .128 is not. An IPv4 network of
  // length 0 still excludes IPv6 addresses, and text that is no address is simply not contained.
  const Case cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {" 127.0.0.1 , ::1 ", "::1", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},  // IPv4 mapped into IPv6
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"0.0.0.0/0", "203.0.113.7", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"::/0", "2001:db8::1", true},
      {"10.0.0.1", "not an address", false},
  };
  for (const auto& c : cases) {
    auto nets = IpNetworks::Parse(c.list);
    ASSERT_TRUE(nets) << c.list << ": " << nets.message();
    EXPECT_EQ(nets->Contains(c.address), c.contained) << c.list << " / " << c.address;
  }
  // Prefix lengths end at 32 for IPv4 and 128 for IPv6. For the error text only the presence of a
  // double quote is checked, not the wording.
  for (const char* bad :
       {"10.0.0.1/33", "::1/129", "10.0.0/8", "example.com", "1.2.3.4/", "/8", "10.0.0.1/8x"}) {
    auto nets = IpNetworks::Parse(bad);
    EXPECT_FALSE(nets) << bad;
    EXPECT_NE(nets.message().find('"'), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace tarnwell
