// The real binary at its limit of open descriptors: it raises the soft limit to the hard one
// at start-up, and once every descriptor is taken by idle connections it waits for one to
// free instead of retrying the accept in a loop, then serves again when they close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"
#include "web/server.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kSoftLimit = 64;
constexpr uint64_t kHardLimit = 160;
constexpr int kIdleConnections = 300;  // well past the limit: the rest wait in the backlog

// The open descriptors of `pid` numbered below `limit` (one inherited from the test runner
// may sit above it).
uint64_t DescriptorsBelow(pid_t pid, uint64_t limit) {
  std::error_code ec;
  uint64_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (std::stoull(it->path().filename().string()) < limit) ++n;
  }
  return n;
}

// User plus system CPU time of `pid`, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

std::string MaxOpenFilesLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Max open files", 0) == 0) return line;
  }
  return "";
}

TEST(DescriptorLimitTest, AtTheLimitTheServerWaitsAndThenServesAgain) {
  web::RaiseDescriptorLimit();  // this process holds the idle connections
  ScratchDir dir("nofile");
  ASSERT_FALSE(dir.path().empty());
  ServerProcess server(TARNWELL_BINARY, dir.path(),
                       {{"TARNWELL_JWT_SECRET", "descriptor-limit-test-secret-0123456789"},
                        {"TARNWELL_ADMIN_PASSWORD", "admin-password-123"}});
  server.set_descriptor_limit(kSoftLimit, kHardLimit);
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();
  const pid_t pid = server.pid();

  // The soft limit was raised to the hard one, and the log says so once.
  std::istringstream limits(MaxOpenFilesLine(pid));
  std::string w1, w2, w3, soft, hard;
  limits >> w1 >> w2 >> w3 >> soft >> hard;
  EXPECT_EQ(soft, std::to_string(kHardLimit));
  EXPECT_EQ(hard, std::to_string(kHardLimit));
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("Open descriptor limit: " + std::to_string(kHardLimit) + "\n"),
            std::string::npos)
      << log;

  std::vector<int> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  // Wait until the server has taken every descriptor it may.
  const auto full_by = Clock::now() + std::chrono::seconds(10);
  while (DescriptorsBelow(pid, kHardLimit) < kHardLimit && Clock::now() < full_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(DescriptorsBelow(pid, kHardLimit), kHardLimit);

  // At the limit it waits: its CPU time over two seconds stays far below one busy core (200
  // ticks at 100 Hz). A generous bound; the loop it replaces used all of it.
  const long ticks_before = CpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long ticks = CpuTicks(pid) - ticks_before;
  const long per_second = sysconf(_SC_CLK_TCK);
  EXPECT_LT(ticks, per_second / 2) << "CPU ticks over 2 s at the descriptor limit";
  std::fprintf(stderr, "at the descriptor limit: %ld CPU ticks (of %ld a second) in 2 s\n", ticks,
               per_second);

  // Once the idle clients go, it serves again.
  for (int fd : idle) close(fd);
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  long status = 0;
  while (status != 200 && Clock::now() < deadline) {
    status = Call(port, "GET", "/health", "", {}, 2000).status;
  }
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(server.Ended());
}

}  // namespace
}  // namespace tarnwell::testing::faults
