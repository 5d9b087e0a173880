// Downloads that the client abandons: closed before reading, closed after part of the answer,
// and reset. The real binary runs with SIGPIPE at its default disposition, as an operator's
// shell starts it; the process must go on serving and keep no descriptor or spool file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_support.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

constexpr char kSecret[] = "aborted-download-test-secret-0123456789";

enum class Abort { kCloseBeforeReading, kCloseAfterPart, kReset };

// Sends a GET for `path` and walks away from the answer as `how` says.
bool AbortedGet(uint16_t port, const std::string& path, const std::string& auth, Abort how) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return false;
  }
  if (how == Abort::kCloseAfterPart) {
    char buf[512];
    (void)recv(fd, buf, sizeof buf, 0);  // the head and perhaps a little of the body
  }
  if (how == Abort::kReset) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close(fd);
  return true;
}

// The descriptors an answer holds: sockets and files under the upload directory. (The
// workers open their store connections on first use, so those are left out.)
size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (target.rfind("socket:", 0) == 0 || target.find("/uploads/") != std::string::npos) ++n;
  }
  return n;
}

// The fewest descriptors seen over `window`: a socket being closed may come and go.
size_t SettledDescriptors(pid_t pid, std::chrono::milliseconds window) {
  size_t fewest = OpenDescriptors(pid);
  const auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fewest = std::min(fewest, OpenDescriptors(pid));
  }
  return fewest;
}

// What the descriptors are, for the failure message.
std::string DescribeDescriptors(pid_t pid) {
  std::error_code ec;
  std::string out;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    out += it->path().filename().string() + " -> " +
           fs::read_symlink(it->path(), link_ec).string() + "\n";
  }
  return out;
}

size_t Entries(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST(AbortedDownloadTest, TheServerOutlivesAbandonedDownloadsOnBothRoutes) {
  ScratchDir dir("aborted");
  ASSERT_FALSE(dir.path().empty());
  const fs::path spool = dir.path() / "spool";
  fs::create_directories(spool);
  ServerProcess server(TARNWELL_BINARY, dir.path(),
                       {{"TARNWELL_JWT_SECRET", kSecret},
                        {"TARNWELL_ADMIN_PASSWORD", "admin-password-123"},
                        {"TMPDIR", spool.string()}});
  auto err = server.Start();
  ASSERT_FALSE(err) << *err;
  const uint16_t port = server.port();

  Reply reg = Call(
      port, "POST", "/api/v1/auth/register",
      R"({"email":"reader@example.com","password":"secret123","first_name":"R","last_name":"D"})");
  ASSERT_EQ(reg.status, 201) << reg.body;
  const std::string auth = "Authorization: Bearer " + DataText(reg.body, "token");
  Reply proj = Call(port, "POST", "/api/v1/projects", R"({"name":"downloads"})", {auth});
  ASSERT_EQ(proj.status, 201) << proj.body;
  const std::string files = "/api/v1/projects/" + std::to_string(DataID(proj.body)) + "/files";

  // Both file routes for each size: /uploads/<stored name> and the download route.
  std::vector<std::string> paths;
  for (size_t size : {size_t{1}, size_t{64} << 10, size_t{1} << 20, size_t{4} << 20}) {
    Upload u = FilePart("f" + std::to_string(size) + ".bin", std::string(size, 'd'));
    Reply up = Call(port, "POST", files, u.body, {auth, u.content_type}, 30000);
    ASSERT_EQ(up.status, 201) << up.body;
    const std::string stored = DataText(up.body, "file_name");
    ASSERT_FALSE(stored.empty()) << up.body;
    paths.push_back("/uploads/" + stored);
    paths.push_back(files + "/" + std::to_string(DataID(up.body)));
  }
  // Each route answers in full while the client reads.
  for (const auto& path : paths) EXPECT_EQ(Call(port, "GET", path, "", {auth}).status, 200);
  const size_t baseline = SettledDescriptors(server.pid(), std::chrono::milliseconds(300));

  for (Abort how : {Abort::kCloseBeforeReading, Abort::kCloseAfterPart, Abort::kReset}) {
    for (const auto& path : paths) {
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(path + " abort " + std::to_string(static_cast<int>(how)));
        ASSERT_TRUE(AbortedGet(port, path, auth, how));
        auto ended = server.Ended();
        ASSERT_FALSE(ended) << "the server ended"
                            << (WIFSIGNALED(*ended)
                                    ? " by signal " + std::to_string(WTERMSIG(*ended))
                                    : " with status " + std::to_string(WEXITSTATUS(*ended)));
      }
    }
  }
  // Give the last aborted answers time to fail, then look again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto ended = server.Ended();
  ASSERT_FALSE(ended) << "the server ended"
                      << (WIFSIGNALED(*ended)
                              ? " by signal " + std::to_string(WTERMSIG(*ended))
                              : " with status " + std::to_string(WEXITSTATUS(*ended)));
  Reply health = Call(port, "GET", "/health");
  EXPECT_EQ(health.status, 200) << health.error;
  // The aborted answers released their sockets and files.
  size_t now = SettledDescriptors(server.pid(), std::chrono::milliseconds(300));
  for (int i = 0; i < 50 && now > baseline; ++i) {
    now = SettledDescriptors(server.pid(), std::chrono::milliseconds(100));
  }
  EXPECT_LE(now, baseline) << DescribeDescriptors(server.pid());
  EXPECT_EQ(Entries(spool), 0u);
  // And a whole download still comes back whole.
  Reply again = Call(port, "GET", paths.back(), "", {auth}, 30000);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, std::string(size_t{4} << 20, 'd'));
}

}  // namespace
}  // namespace tarnwell::testing::faults
