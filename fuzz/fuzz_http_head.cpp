// Raw bytes to a real server started in-process on 127.0.0.1:<any port>, with the real
// route table, database and handlers, exactly as a client's socket would deliver them.
//
// Each input is sent on a fresh connection, whose sending side is then shut; the server must
// answer and close within the time-outs (a hang fails the input). Checks on what comes back:
// only well-formed HTTP/1.1 answers, each with a status the server knows and a body of the
// length it declares; no fault (an empty 500 from the recovery layer); after an answer that
// refuses the request (400, 414, 431) the connection is closed and nothing more follows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app.h"
#include "models/database.h"
#include "models/store.h"
#include "support.h"
#include "web/answer_head.h"
#include "web/server.h"

namespace {

namespace web = tarnwell::web;
using tarnwell::fuzz::Printable;

std::unique_ptr<web::Engine> g_engine;
std::unique_ptr<web::Server> g_server;
uint16_t g_port = 0;

std::string Exchange(std::string_view bytes, bool& closed) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(g_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's alarm interrupts calls now and then: an interrupted connect goes on by itself.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    FUZZ_CHECK(errno == EINTR, std::string("connect: ") + std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, 5000) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    FUZZ_CHECK(err == 0, std::string("connect: ") + std::strerror(err));
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server closed early, which it may
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string out;
  char buf[16384];
  closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  // Closed with a reset: the sending side was shut first, and 1000 connections a second
  // left in TIME_WAIT would soon use up the loopback ports.
  linger lg{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(fd);
  return out;
}

std::string HeaderOf(std::string_view head, std::string_view name) {
  size_t at = 0;
  while (true) {
    size_t eol = head.find("\r\n", at);
    if (eol == std::string_view::npos) return "";
    std::string_view line = head.substr(at, eol - at);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        web::HeaderNameEquals(line.substr(0, name.size()), name)) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    at = eol + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = tarnwell::fuzz::MakeTempDir("http");
  if (chdir(dir.c_str()) != 0) return 1;
  // The access log would drown libFuzzer's own output.
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  close(devnull);

  tarnwell::models::InitDB();
  // User 1, so the seed tokens (signed with the key below, without "exp") get past the guard.
  tarnwell::models::User user;
  user.Email = "fuzz@example.com";
  user.Password = "$2a$10$abcdefghijklmnopqrstuu0SYq8twpcthS10uxQ26rv0s3Obj8Ufu";
  user.FirstName = "Fuzz";
  user.LastName = "User";
  (void)tarnwell::models::Insert(user);
  tarnwell::models::Project project;
  project.Name = "fuzzed";
  project.OwnerID = user.ID;
  (void)tarnwell::models::Insert(project);

  tarnwell::AppSettings settings;
  settings.signing_key = "fuzz-signing-key-0123456789abcdef";
  g_engine = tarnwell::BuildEngine(settings);
  web::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.io_threads = 2;
  options.worker_threads = 2;
  options.idle_timeout = std::chrono::seconds(3);
  options.header_timeout = std::chrono::seconds(3);
  options.body_timeout = std::chrono::seconds(3);
  options.write_timeout = std::chrono::seconds(3);
  g_server = std::make_unique<web::Server>(*g_engine, options);
  if (tarnwell::Status listening = g_server->Listen(); !listening.ok()) {
    std::fprintf(stderr, "listen: %s\n", listening.message().c_str());
    return 1;
  }
  g_port = g_server->port();
  g_server->Start();
  std::atexit([] { g_server->Stop(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  bool closed = false;
  const std::string out = Exchange(input, closed);
  FUZZ_CHECK(closed, "the server neither closed nor finished answering " + Printable(input));

  // HEAD answers declare a length but carry no body, so their bodies can't be told apart.
  const bool has_head = input.find("HEAD") != std::string_view::npos;
  std::string_view rest = out;
  while (!rest.empty()) {
    FUZZ_CHECK(rest.substr(0, 9) == "HTTP/1.1 ", "not an HTTP answer: " + Printable(rest));
    size_t end = rest.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string_view::npos, "an answer head without its end");
    std::string_view head = rest.substr(0, end + 2);
    int status = 0;
    auto [p, ec] = std::from_chars(head.data() + 9, head.data() + 12, status);
    FUZZ_CHECK(ec == std::errc() && p == head.data() + 12 && status >= 100 && status <= 599,
               "status line " + Printable(head.substr(0, 40)));
    FUZZ_CHECK(!web::StatusText(status).empty(), "an unknown status " + std::to_string(status));
    rest.remove_prefix(end + 4);
    if (status == 100) continue;
    const std::string length = HeaderOf(head, "Content-Length");
    uint64_t n = 0;
    if (!length.empty()) {
      auto [q, ec2] = std::from_chars(length.data(), length.data() + length.size(), n);
      FUZZ_CHECK(ec2 == std::errc() && q == length.data() + length.size(), "Content-Length");
    }
    if (!has_head) {
      FUZZ_CHECK(rest.size() >= n, "a body shorter than its Content-Length");
      rest.remove_prefix(n);
    } else {
      size_t next = rest.find("HTTP/1.1 ");
      rest.remove_prefix(next == std::string_view::npos ? rest.size() : next);
    }
    FUZZ_CHECK(!(status == 500 && n == 0),
               "a fault reached the recovery layer: " + Printable(input));
    if (status == 400 || status == 414 || status == 431) {
      // The refusal of an unreadable request ends the connection; a 400 envelope from a
      // handler (binding failures) does not, and says so by its JSON type.
      if (HeaderOf(head, "Content-Type").rfind("text/plain", 0) == 0) {
        FUZZ_CHECK(HeaderOf(head, "Connection") == "close", "a refusal that keeps the connection");
        FUZZ_CHECK(rest.empty(), "more after a refusal: " + Printable(rest));
      }
    }
  }
  return 0;
}
