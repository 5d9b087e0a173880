// The HTTP/1.1 server: accepts connections, reads requests with Boost.Beast's parser, hands
// each to the engine (on a worker pool, as handlers block on SQLite and bcrypt) and writes
// what comes back with the answer writer. Only inactivity is timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/status.h"
#include "web/metrics.h"
#include "web/router.h"

namespace tarnwell::web {

struct ServerOptions {
  std::string host;  // empty: every interface
  uint16_t port = 8080;
  unsigned io_threads = 0;                  // 0: the hardware threads (cheap answers run on them)
  unsigned worker_threads = 0;              // 0: the hardware threads
  std::chrono::seconds idle_timeout{120};   // keep-alive connection waiting for a request
  std::chrono::seconds header_timeout{30};  // a request head that is not complete
  std::chrono::seconds body_timeout{60};    // a body that stops arriving
  std::chrono::seconds write_timeout{60};   // a client that stops reading
  std::shared_ptr<Metrics> metrics;         // null: nothing is recorded
};

class Server {
 public:
  Server(const Engine& engine, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. A failure's message reads like
  // "listen tcp :8080: bind: address already in use".
  Status Listen();
  // The bound port (after Listen).
  uint16_t port() const;
  // Serves on the calling thread and the I/O threads until Stop().
  void Run();
  // Serves on background threads; returns at once.
  void Start();
  // Stops accepting, closes connections and joins the threads.
  void Stop();

  struct ShutdownSummary {
    size_t cut = 0;  // connections still busy at the deadline, closed mid-request
    std::chrono::milliseconds took{0};
  };
  // A graceful stop: stops accepting (new connections are refused), closes idle keep-alive
  // connections at once and each busy one after its answer (which says Connection: close),
  // waits up to `grace` for them, cuts what remains (a cut upload's spooled file goes with
  // its request), then Stop().
  ShutdownSummary Shutdown(std::chrono::milliseconds grace);

  struct Impl;  // the I/O context, acceptor and worker pool, shared with the connections

 private:
  std::unique_ptr<Impl> impl_;
};

// Raises the soft limit on open descriptors to the hard limit (every connection holds one);
// returns the soft limit now in force.
long RaiseDescriptorLimit();

}  // namespace tarnwell::web
