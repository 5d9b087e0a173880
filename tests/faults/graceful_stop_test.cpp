// The real binary stopped with SIGTERM / SIGINT while an upload is half sent: the upload
// finishes and is stored, new connections are refused meanwhile, an idle keep-alive
// connection does not hold the stop up, no spooled file is left, one line is logged and the
// exit status is 0. Past the time-out the upload is cut (and its spool removed); a second
// signal ends the process at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/fault_support.h"

namespace tarnwell::testing::faults {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "graceful-admin-pw";

// A raw client connection, so the test decides when each byte of a body goes out.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // One answer with a Content-Length body (or whatever came before the peer closed).
  std::string ReadAnswer() {
    std::string got;
    char buf[4096];
    while (true) {
      const size_t head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) {
          const size_t length = std::stoul(got.substr(at + 16));
          if (got.size() >= head_end + 4 + length) return got;
        }
      }
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the server closed the connection (end of stream) within the receive time-out.
  bool ClosedByPeer() {
    char c;
    return recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

bool Refused(uint16_t port) {
  RawClient c(port);
  return !c.connected();
}

size_t FilesIn(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

class GracefulStopTest : public ::testing::Test {
 protected:
  void StartServer(const std::string& timeout) {
    spool_ = dir_.path() / "spool";
    fs::create_directories(spool_);
    server_ = std::make_unique<ServerProcess>(
        TARNWELL_BINARY, dir_.path(),
        std::map<std::string, std::string>{{"TARNWELL_ADMIN_PASSWORD", kPassword},
                                           {"TARNWELL_JWT_SECRET", "graceful-key-0123456789"},
                                           {"TARNWELL_SHUTDOWN_TIMEOUT", timeout},
                                           {"TMPDIR", spool_.string()}});
    auto err = server_->Start();
    ASSERT_FALSE(err) << *err;
    Reply login = Call(server_->port(), "POST", "/api/v1/auth/login",
                       R"({"email":"admin@tarnwell.local","password":")" + kPassword + R"("})");
    ASSERT_EQ(login.status, 200) << login.body;
    auth_ = "Authorization: Bearer " + DataText(login.body, "token");
    Reply project = Call(server_->port(), "POST", "/api/v1/projects", R"({"name":"p"})", {auth_});
    ASSERT_EQ(project.status, 201) << project.body;
    project_ = DataID(project.body);
  }

  // The head and the first half of an upload of `content`; the rest is `tail_`.
  void BeginUpload(RawClient& client, const std::string& content) {
    Upload u = FilePart("stop.bin", content);
    const std::string head = "POST /api/v1/projects/" + std::to_string(project_) +
                             "/files HTTP/1.1\r\nHost: x\r\n" + auth_ + "\r\n" + u.content_type +
                             "\r\nContent-Length: " + std::to_string(u.body.size()) + "\r\n\r\n";
    const size_t half = u.body.size() / 2;
    tail_ = u.body.substr(half);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send(head + u.body.substr(0, half)));
    // The server has the file part open on disk once its spool file exists.
    for (int i = 0; i < 500 && FilesIn(spool_) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(FilesIn(spool_), 1u) << "the upload never reached the spool directory";
  }

  size_t StopLines() {
    size_t n = 0;
    for (const auto& line : Lines(server_->Stderr())) {
      if (line.find("Stopped on SIG") != std::string::npos) ++n;
    }
    return n;
  }

  ScratchDir dir_{"graceful"};
  fs::path spool_;
  std::unique_ptr<ServerProcess> server_;
  std::string auth_;
  uint64_t project_ = 0;
  std::string tail_;
};

TEST_F(GracefulStopTest, UploadInFlightFinishesAndIsStoredWhileNewConnectionsAreRefused) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    StartServer("10");
    const uint16_t port = server_->port();
    // An idle keep-alive connection, which must not hold the stop up until the time-out.
    RawClient idle(port);
    ASSERT_TRUE(idle.Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(idle.ReadAnswer().find("200 OK"), std::string::npos);

    std::string content(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    RawClient upload(port);
    BeginUpload(upload, content);

    server_->Signal(sig);
    bool refused = false;
    // Generous: on a loaded machine the signal thread may wait a while for a core.
    for (int i = 0; i < 600 && !refused; ++i) {
      refused = Refused(port);
      if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(refused)
        << "a new connection was still accepted after the signal; the server said:\n"
        << server_->Stderr();
    EXPECT_TRUE(idle.ClosedByPeer()) << "the idle keep-alive connection was left open";
    EXPECT_FALSE(server_->Wait(std::chrono::milliseconds(200)))
        << "the server exited with an upload in flight";

    ASSERT_TRUE(upload.Send(tail_));
    const std::string answer = upload.ReadAnswer();
    EXPECT_NE(answer.find("HTTP/1.1 201 Created"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    const uint64_t file_id = DataID(answer.substr(answer.find("\r\n\r\n") + 4));
    ASSERT_NE(file_id, 0u) << answer;

    auto status = server_->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the server did not exit";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(StopLines(), 1u) << server_->Stderr();
    EXPECT_NE(server_->Stderr().find("every request finished"), std::string::npos)
        << server_->Stderr();
    EXPECT_EQ(FilesIn(spool_), 0u) << "a spooled upload was left behind";
    EXPECT_FALSE(fs::exists(dir_.path() / "tarnwell.db-wal"))
        << "the write-ahead log was not checkpointed into the database";

    auto path = Sqlite(dir_.path() / "tarnwell.db",
                       "SELECT file_path FROM file_uploads WHERE id = " + std::to_string(file_id));
    ASSERT_TRUE(path);
    const std::string stored_path = Lines(*path).at(0);
    std::ifstream in(dir_.path() / stored_path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(stored == content) << "the stored file differs from the upload";
    fs::remove_all(dir_.path() / "uploads");
    fs::remove(dir_.path() / "tarnwell.db");
    fs::remove(dir_.path() / "stderr.log");
  }
}

TEST_F(GracefulStopTest, UploadPastTheTimeOutIsCutAndItsSpoolRemoved) {
  StartServer("1");
  RawClient upload(server_->port());
  BeginUpload(upload, std::string(1024 * 1024, 'c'));
  server_->Signal(SIGTERM);
  auto status = server_->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the server did not exit";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(FilesIn(spool_), 0u) << "the cut upload's spool file was left behind";
  EXPECT_EQ(StopLines(), 1u) << server_->Stderr();
  EXPECT_NE(server_->Stderr().find("1 connection(s) cut"), std::string::npos) << server_->Stderr();
  EXPECT_EQ(FilesIn(dir_.path() / "uploads"), 0u) << "a cut upload was stored";
  auto count = Sqlite(dir_.path() / "tarnwell.db", "SELECT count(*) FROM file_uploads");
  ASSERT_TRUE(count);
  EXPECT_EQ(Lines(*count).at(0), "0");
}

TEST_F(GracefulStopTest, SecondSignalEndsAtOnce) {
  StartServer("600");
  RawClient upload(server_->port());
  BeginUpload(upload, std::string(1024 * 1024, 's'));
  server_->Signal(SIGTERM);
  EXPECT_FALSE(server_->Wait(std::chrono::milliseconds(300)))
      << "the server did not wait for the upload in flight";
  server_->Signal(SIGTERM);
  // Far below the 600 s the first signal allows.
  auto status = server_->Wait(std::chrono::seconds(30));
  ASSERT_TRUE(status) << "the second signal did not end the server";
  EXPECT_EQ(*status, 128 + SIGTERM);
  EXPECT_NE(server_->Stderr().find("Second SIGTERM: stopping at once"), std::string::npos)
      << server_->Stderr();
}

}  // namespace
}  // namespace tarnwell::testing::faults
