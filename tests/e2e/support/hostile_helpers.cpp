/*
 * Exchanges raw bytes with a server on the loopback address and cuts the replies back into
 * answers. RawExchange does it in one go, gathering bytes until close or deadline for ParseAnswers
 * to split. Connection keeps its socket open instead and carries bytes not yet consumed in
 * pending_ from one call to the next. Both routes rest on AnswerLength, where 0 means that no
 * whole answer is there. Socket failures come back as return values, so the calling test has to
 * check them.
 */
#include "support/hostile_helpers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>

#include "web/context.h"

namespace tarnwell::testing::hostile {

namespace {

int Connect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Without this, Nagle's algorithm could hold back small writes and merge pieces a test means to
  // send apart.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which by default ends the test process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The length of one whole answer at the start of `bytes`, or 0 when it is not all there.
size_t AnswerLength(std::string_view bytes, ParsedAnswer* out) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  ParsedAnswer a;
  a.head = std::string(bytes.substr(0, end));
  // "HTTP/1.1 " takes 9 characters and the status the next 3, so 12 is the shortest head whose
  // status can be read.
  if (a.head.size() < 12 || a.head.rfind("HTTP/1.1 ", 0) != 0) return 0;
  std::from_chars(a.head.data() + 9, a.head.data() + 12, a.status);
  uint64_t length = 0;
  std::string cl = a.Header("Content-Length");
  if (!cl.empty()) std::from_chars(cl.data(), cl.data() + cl.size(), length);
  // An interim 100 has no body; the final answer after it is parsed as the next one.
  if (a.status == 100) length = 0;
  // With a 40-byte head and Content-Length 5 the answer is 49 bytes long; at 48 the result is 0
  // and out stays untouched.
  if (bytes.size() < end + 4 + length) return 0;
  a.body = std::string(bytes.substr(end + 4, length));
  if (out != nullptr) *out = std::move(a);
  return end + 4 + length;
}

}  // namespace

std::string ParsedAnswer::Header(std::string_view name) const {
  // Starting at the first CRLF skips the status line. The head carries no CRLF at its end, so the
  // last line runs to the end of the string. The first matching header wins.
  size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    size_t start = at + 2;
    size_t eol = head.find("\r\n", start);
    std::string_view line = std::string_view(head).substr(
        start, eol == std::string::npos ? std::string::npos : eol - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && web::HeaderNameEquals(line.substr(0, colon), name)) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      return std::string(v);
    }
    at = eol;
  }
  return "";
}

RawAnswer RawExchange(uint16_t port, std::string_view bytes, std::chrono::milliseconds wait) {
  RawAnswer out;
  int fd = Connect(port);
  if (fd < 0) return out;
  // The result is ignored because a server may answer and close before taking all the bytes; what
  // it sent is still read.
  SendAll(fd, bytes);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (true) {
    // Worked out afresh each round, so a server that trickles bytes cannot stretch the wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

std::vector<ParsedAnswer> ParseAnswers(std::string_view bytes) {
  std::vector<ParsedAnswer> out;
  while (!bytes.empty()) {
    ParsedAnswer a;
    size_t n = AnswerLength(bytes, &a);
    if (n == 0) break;
    out.push_back(std::move(a));
    bytes.remove_prefix(n);
  }
  return out;
}

Connection::Connection(uint16_t port) : fd_(Connect(port)) {}
Connection::~Connection() { Close(); }
Connection::Connection(Connection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // Leaves the source without a descriptor, so that its destructor does not close the one now held
  // here.
  other.fd_ = -1;
}

void Connection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool Connection::Send(std::string_view bytes) { return fd_ >= 0 && SendAll(fd_, bytes); }

bool Connection::ReadAnswer(ParsedAnswer& out, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  while (true) {
    // Buffered bytes come before the socket: two answers received together are returned by two
    // calls, the second even if the connection has closed since.
    if (size_t n = AnswerLength(pending_, &out)) {
      pending_.erase(0, n);
      // A thousand idle connections must not each keep room for their largest answer, or
      // the client's memory would hide the server's.
      if (pending_.empty()) std::string().swap(pending_);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
  }
}

bool Connection::WaitClosed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ECONNRESET) return true;
    if (n <= 0) return true;
    // Kept for ReadAnswer, which can still return answers that arrived during this wait.
    pending_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n - 1;  // the directory stream's own descriptor
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest index: for 10, 20, 30, 40 and p = 50, 0.5 * 3 + 0.5 is 2, which picks
  // 30.
  size_t idx = static_cast<size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(idx, values.size() - 1)];
}

}  // namespace tarnwell::testing::hostile
