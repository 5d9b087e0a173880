// Helpers of the hostile-client and security tests: raw connections to the server, the
// answers they get, and probes of the process (open descriptors, resident memory).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell::testing::hostile {

struct RawAnswer {
  std::string bytes;    // everything the server sent
  bool closed = false;  // the server closed the connection (rather than the wait running out)
};

// Connects to 127.0.0.1:port, sends `bytes`, and reads until the server closes the
// connection or `wait` passes without it doing so.
RawAnswer RawExchange(uint16_t port, std::string_view bytes,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

// One parsed answer of the stream: status, head and body (by Content-Length).
struct ParsedAnswer {
  int status = 0;
  std::string head;  // status line and header lines, CRLF-separated
  std::string body;
  std::string Header(std::string_view name) const;  // "" when absent
};
// Splits a stream of answers (none of them to HEAD); stops at the first malformed one.
std::vector<ParsedAnswer> ParseAnswers(std::string_view bytes);

// A blocking TCP connection to 127.0.0.1:port, for tests that pace what they send.
class Connection {
 public:
  explicit Connection(uint16_t port);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends everything; false when the connection is gone.
  bool Send(std::string_view bytes);
  // Reads one whole answer (head and Content-Length body); nothing when the connection
  // closes first or `wait` passes.
  bool ReadAnswer(ParsedAnswer& out, std::chrono::milliseconds wait);
  // True when the server has closed the connection (waits up to `wait` for it).
  bool WaitClosed(std::chrono::milliseconds wait);
  void Close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// The number of open file descriptors of this process.
int OpenDescriptors();
// Resident memory of this process in KiB (VmRSS).
long ResidentKiB();

// The p-th percentile (0..100) of `values` (copied and sorted); 0 for none.
double Percentile(std::vector<double> values, double p);

}  // namespace tarnwell::testing::hostile
