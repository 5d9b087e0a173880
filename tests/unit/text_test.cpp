/*
 * Checks the small helpers for trimming, hex output, number parsing and descriptor ownership. The
 * text helpers run over tables of inputs with their exact results. The ScopedFd tests open
 * /dev/null and ask the kernel through IsOpen() whether a descriptor is still valid.
 */
#include "base/text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/scoped_fd.h"

namespace tarnwell {
namespace {

// TrimOws stops at the first character that is neither blank nor tab, so a tab behind a line break
// survives. Bytes 0x85 and 0xa0, white space in Latin-1, must be kept by both.
TEST(TrimTest, SpaceTakesEveryWhiteSpaceOwsOnlyBlanks) {
  struct Case {
    std::string text;
    std::string space;
    std::string ows;
  } cases[] = {
      {"", "", ""},
      {"a", "a", "a"},
      {" \t a b \t ", "a b", "a b"},
      {"\n\v\f\r 7 \r\n", "7", "\n\v\f\r 7 \r\n"},
      {" \r\n\t\v\f ", "", "\r\n\t\v\f"},
      {"\x85x\xa0", "\x85x\xa0", "\x85x\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimSpace(c.text), c.space) << "'" << c.text << "'";
    EXPECT_EQ(TrimOws(c.text), c.ows) << "'" << c.text << "'";
  }
}

TEST(LowerHexTest, TwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x09, 0x0a, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(LowerHex(bytes, sizeof bytes), "00090a7f80abff");
  EXPECT_EQ(LowerHex(bytes, 0), "");
}

// 4294967296 is 2^32, one too large for 32 bits but fine for 64. Overflow gives nullopt, not a
// wrapped value.
TEST(ParseDigitsTest, DigitsOnlyWithinTheType) {
  struct Case {
    std::string text;
    std::optional<uint64_t> as64;
    std::optional<uint32_t> as32;
  } cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDigits<uint64_t>(c.text), c.as64) << "'" << c.text << "'";
    EXPECT_EQ(ParseDigits<uint32_t>(c.text), c.as32) << "'" << c.text << "'";
  }
}

// F_GETFD changes nothing and fails on a closed descriptor.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(ScopedFdTest, ClosesOnScopeExitAndOnReset) {
  int first = -1;
  int second = -1;
  {
    ScopedFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    first = fd.get();
    ASSERT_GE(first, 0);
    // The argument is opened while the first descriptor is still held, so the two numbers differ
    // and can be checked separately.
    fd.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    second = fd.get();
    ASSERT_GE(second, 0);
    EXPECT_FALSE(IsOpen(first));
    EXPECT_TRUE(IsOpen(second));
  }
  EXPECT_FALSE(IsOpen(second));
}

TEST(ScopedFdTest, ReleaseHandsTheDescriptorOver) {
  int fd = -1;
  {
    ScopedFd held(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    fd = held.Release();
    EXPECT_EQ(held.get(), -1);
  }
  EXPECT_TRUE(IsOpen(fd));
  // After Release() the caller owns the descriptor and has to close it.
  EXPECT_EQ(::close(fd), 0);
}

}  // namespace
}  // namespace tarnwell
