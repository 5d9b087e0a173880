#include "web/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <csignal>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "web/answer_head.h"
#include "web/answer_writer.h"
#include "web/request_head.h"

namespace tarnwell::web {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kBodyChunk = 64 * 1024;
constexpr uint32_t kHeaderLimit = 8 * 1024;
// The pause before accepting again after running out of descriptors: doubled each time the
// accept fails again, up to the longest.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{500};

// Framing that the parser accepts but that another reader on the way (a proxy) may take
// differently: two Content-Length fields, even equal ones, a Content-Length that is not a
// plain number, or a Transfer-Encoding that does not end in chunked (the body's end is
// unknown, so what follows would be read as the next request). Refused, never guessed.
bool AmbiguousFraming(const http::request<http::buffer_body>& msg, bool chunked) {
  int lengths = 0;
  bool coded = false;
  for (const auto& f : msg) {
    if (f.name() == http::field::content_length) {
      ++lengths;
      if (f.value().empty() ||
          f.value().find_first_not_of("0123456789") != std::string_view::npos) {
        return true;
      }
    } else if (f.name() == http::field::transfer_encoding) {
      coded = true;
    }
  }
  return lengths > 1 || (coded && !chunked);
}

class Session;

}  // namespace

struct Server::Impl {
  Impl(const Engine& e, ServerOptions o)
      : engine(e), options(std::move(o)), acceptor(ioc), accept_timer(ioc) {}

  // The context for the next connection: connections are spread over the I/O threads, each
  // with a context of its own, so no lock is shared between them.
  asio::io_context& NextContext() {
    const size_t n = next_context++ % (contexts.size() + 1);
    return n == 0 ? ioc : *contexts[n - 1];
  }

  void DoAccept();

  // The live connections, so a graceful stop can reach them. Declared before the contexts:
  // sessions still queued in a context leave this list when that context is destroyed.
  void AddSession(const std::shared_ptr<Session>& session);
  void RemoveSession(Session* session);
  std::vector<std::shared_ptr<Session>> LiveSessions();
  size_t SessionCount();

  const Engine& engine;
  ServerOptions options;
  std::mutex sessions_mu;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
  std::vector<std::unique_ptr<asio::io_context>> contexts;  // one per further I/O thread
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  size_t next_context = 0;
  // Declared after `contexts`, so it goes first: a pending accept holds a socket of one of
  // them, which must still exist when that accept is dropped.
  asio::io_context ioc{1};  // the acceptor's, run by the first I/O thread
  tcp::acceptor acceptor;
  asio::steady_timer accept_timer;            // the pause after running out of descriptors
  std::chrono::milliseconds accept_pause{0};  // its length now; 0 while accepts succeed
  std::optional<asio::thread_pool> workers;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::atomic<bool> draining{false};  // a graceful stop has begun
  uint16_t bound_port = 0;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, Server::Impl& server)
      : stream_(std::move(socket)),
        server_(server),
        writer_(stream_, server_.options.write_timeout) {}
  ~Session() {
    if (Metrics* m = server_.options.metrics.get()) m->ConnectionClosed();
    server_.RemoveSession(this);
  }

  void Start() {
    server_.AddSession(shared_from_this());
    if (Metrics* m = server_.options.metrics.get()) m->ConnectionOpened();
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::WaitForRequest, shared_from_this()));
  }

  // On a graceful stop (on the session's own thread): a connection waiting for its next
  // request is closed now; a busy one closes after its answer.
  void CloseIfIdle() {
    if (idle_) Cut();
  }

  // Closes the socket whatever the session is doing: the pending operation (or the write
  // after a handler that is still running) fails and ends the session.
  void Cut() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  // Waits for the first bytes of the next request; an idle connection is closed. A fresh
  // connection has the head time-out from the moment it was accepted: the idle one is for
  // the pause between requests on a connection that has served one.
  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();
    if (server_.draining) return Close();
    idle_ = true;
    stream_.expires_after(served_one_ ? server_.options.idle_timeout
                                      : server_.options.header_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->idle_ = false;
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ReadHeader();
                            });
  }

  // Reads the request head with a fresh parser; a head that is not complete in time fails.
  void ReadHeader() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // The first head's time has run since the accept.
    if (served_one_) stream_.expires_after(server_.options.header_timeout);
    ReadWholeHead();
  }

  // Gathers the whole head (or more than the limit) before the parser sees it, because the
  // parser quietly unfolds continuation lines, and a folded head is read differently by
  // different readers: it is refused instead.
  void ReadWholeHead() {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const size_t end = HeadEnd(data);
    if (end != std::string_view::npos || data.size() > kHeaderLimit) {
      if (end != std::string_view::npos && HasFoldedLine(data.substr(0, end))) {
        return WriteRawAndClose(PlainErrorAnswer(400));
      }
      return http::async_read_header(
          stream_, buffer_, *parser_,
          beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
    }
    stream_.async_read_some(buffer_.prepare(4096),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->OnHeader(ec, 0);
                              self->buffer_.commit(n);
                              self->ReadWholeHead();
                            });
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return Close();
    }
    if (ec) {
      return WriteRawAndClose(PlainErrorAnswer(ec == http::error::header_limit ? 431 : 400));
    }
    auto& msg = parser_->get();
    if (AmbiguousFraming(msg, parser_->chunked())) return WriteRawAndClose(PlainErrorAnswer(400));
    request_ = std::make_unique<Request>();
    response_ = std::make_unique<Response>();
    if (Metrics* m = server_.options.metrics.get()) {
      m->RequestStarted();
      metered_since_ = std::chrono::steady_clock::now();
    }
    Request& req = *request_;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = msg.version();
    for (const auto& f : msg) {
      req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    }
    keep_alive_ = msg.keep_alive();
    if (remote_address_.empty()) {
      // The peer does not change on a connection: looked up once, with the first request.
      beast::error_code addr_ec;
      auto endpoint = stream_.socket().remote_endpoint(addr_ec);
      if (!addr_ec) {
        auto address = endpoint.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
          address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        }
        remote_address_ = address.to_string();
      }
    }
    req.remote_address = remote_address_;

    auto target = ParseRequestTarget(req.method, req.target);
    if (!target) return WriteRawAndClose(PlainErrorAnswer(400));
    req.raw_path = std::move(target->raw_path);
    req.path = std::move(target->path);
    req.query = std::move(target->query);
    req.has_query = target->has_query;

    resolution_ = server_.engine.Resolve(req);
    body_refused_ = false;

    if (resolution_.kind == Resolution::Kind::kRedirect) {
      // Answered before the body: a body that came with it is not read, so close after.
      if (!parser_->is_done()) keep_alive_ = false;
      return Dispatch();
    }

    if (parser_->is_done()) return Dispatch();

    const RouteOptions& options = resolution_.options();
    body_limit_ = options.body_limit;
    body_total_ = 0;
    if (auto length = parser_->content_length(); length && *length > body_limit_) {
      return RefuseBody();
    }
    if (options.sink_factory) req.sink = options.sink_factory(req);
    // A declared length (within the limit) is allocated once, instead of growing the body
    // by doubling through a chain of copies.
    if (!req.sink) {
      if (auto length = parser_->content_length()) req.body.reserve(static_cast<size_t>(*length));
    }
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(server_.options.write_timeout);
      return asio::async_write(stream_, asio::buffer(kContinue),
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) return self->Close();
                                 self->ReadBody();
                               });
    }
    ReadBody();
  }

  // Answers a body over the route's limit at once and closes the connection afterwards,
  // without reading the body.
  void RefuseBody() {
    keep_alive_ = false;
    if (request_->sink) {
      request_->sink->Finish(false);
      request_->sink.reset();
    }
    body_refused_ = true;
    Dispatch();
  }

  // Reads the body in chunks; each chunk restarts the inactivity timer.
  void ReadBody() {
    // Allocated with the first body, so an idle keep-alive connection holds no buffer.
    if (!chunk_) chunk_.reset(new char[kBodyChunk]);
    auto& body = parser_->get().body();
    body.data = chunk_.get();
    body.size = kBodyChunk;
    stream_.expires_after(server_.options.body_timeout);
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(beast::error_code ec, size_t) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      if (request_->sink) request_->sink->Finish(false);
      if (ec == http::error::end_of_stream || ec == asio::error::eof ||
          ec == beast::error::timeout || ec == asio::error::operation_aborted ||
          ec == asio::error::connection_reset || ec == http::error::partial_message) {
        return Close();
      }
      return WriteRawAndClose(PlainErrorAnswer(400));
    }
    auto& body = parser_->get().body();
    const size_t n = kBodyChunk - body.size;
    body_total_ += n;
    if (Metrics* m = server_.options.metrics.get()) m->BytesReceived(n);
    if (body_total_ > body_limit_) return RefuseBody();
    if (n > 0) {
      std::string_view chunk(chunk_.get(), n);
      if (request_->sink) {
        if (!sink_refused_ && !request_->sink->Write(chunk)) sink_refused_ = true;
      } else {
        request_->body.append(chunk);
      }
    }
    if (!parser_->is_done()) return ReadBody();
    if (request_->sink) request_->sink->Finish(!sink_refused_);
    Dispatch();
  }

  // Runs the chain: on the I/O thread for answers that block on nothing, else on a worker.
  void Dispatch() {
    const bool run_inline = resolution_.kind != Resolution::Kind::kRoute ||
                            (resolution_.route->options.run_inline && !body_refused_);
    if (run_inline) {
      RunChain();
      return Write();
    }
    asio::post(*server_.workers, [self = shared_from_this()] {
      self->RunChain();
      asio::post(self->stream_.get_executor(), [self] { self->Write(); });
    });
  }

  void RunChain() {
    Context ctx(*request_, *response_);
    try {
      if (body_refused_) {
        server_.engine.ServeTooLarge(ctx, resolution_);
      } else {
        server_.engine.Serve(ctx, resolution_);
      }
    } catch (...) {
      // The recovery layer catches faults; this only guards an engine built without it.
      response_->status = 500;
      response_->body.clear();
      response_->file.reset();
      response_->headers.clear();
    }
    if (!response_->written && response_->status == 0) response_->status = 200;
  }

  // Writes the answer; the connection is kept for the next request unless either side
  // asked to close it or the server is stopping.
  void Write() {
    Response& res = *response_;
    if (res.close_connection || server_.draining) keep_alive_ = false;
    AnswerHead head = FormatAnswerHead(res, request_->method == "HEAD", keep_alive_);
    if (Metrics* m = server_.options.metrics.get()) {
      m->BytesSent(head.bytes.size() + (head.send_body ? head.body_length : 0));
    }
    writer_.Write(shared_from_this(), std::move(head.bytes), res, head.send_body,
                  [this](bool written) { OnWritten(written); });
  }

  // Records the request's end once: `status` 0 when no answer reached the client.
  void EndMetered(int status) {
    if (!metered_since_) return;
    const Route* route = resolution_.kind == Resolution::Kind::kRoute ? resolution_.route : nullptr;
    server_.options.metrics->RequestFinished(route, status,
                                             std::chrono::steady_clock::now() - *metered_since_);
    metered_since_.reset();
  }

  void OnWritten(bool written) {
    EndMetered(!written || !response_ ? 0 : response_->status);
    if (!written || !keep_alive_ || server_.stopping || server_.draining) return Close();
    served_one_ = true;
    request_.reset();
    response_.reset();
    sink_refused_ = false;
    // An idle connection keeps no body buffer (nor does the writer keep its file buffer): a
    // thousand of them waiting after downloads would otherwise hold a quarter of a megabyte
    // each.
    chunk_.reset();
    WaitForRequest();
  }

  void WriteRawAndClose(std::string answer) {
    keep_alive_ = false;
    writer_.WriteRaw(shared_from_this(), std::move(answer), [this](bool) { Close(); });
  }

  void Close() {
    EndMetered(0);
    request_.reset();
    response_.reset();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server::Impl& server_;
  AnswerWriter writer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> chunk_;
  std::unique_ptr<Request> request_;
  std::unique_ptr<Response> response_;
  Resolution resolution_;
  std::optional<std::chrono::steady_clock::time_point> metered_since_;  // with metrics on
  std::string remote_address_;
  size_t body_limit_ = kDefaultBodyLimit;
  size_t body_total_ = 0;
  bool keep_alive_ = true;
  bool idle_ = false;        // waiting for the first byte of the next request
  bool served_one_ = false;  // an answer has gone out on this connection
  bool sink_refused_ = false;
  bool body_refused_ = false;  // over the route's limit: answered unread
};

}  // namespace

void Server::Impl::AddSession(const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(sessions_mu);
  sessions.emplace(session.get(), session);
}

void Server::Impl::RemoveSession(Session* session) {
  std::lock_guard<std::mutex> lock(sessions_mu);
  sessions.erase(session);
}

std::vector<std::shared_ptr<Session>> Server::Impl::LiveSessions() {
  std::vector<std::shared_ptr<Session>> out;
  std::lock_guard<std::mutex> lock(sessions_mu);
  for (auto& [raw, weak] : sessions) {
    if (auto s = weak.lock()) out.push_back(std::move(s));
  }
  return out;
}

size_t Server::Impl::SessionCount() {
  std::lock_guard<std::mutex> lock(sessions_mu);
  return sessions.size();
}

void Server::Impl::DoAccept() {
  acceptor.async_accept(NextContext(), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopping || draining) return;
    if (ec == asio::error::no_descriptors ||
        ec == boost::system::errc::too_many_files_open_in_system ||
        ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      // Out of descriptors (or kernel memory): the connection stays in the backlog, and
      // accepting again at once would spin. Wait a little longer each time until one frees.
      accept_pause = accept_pause.count() == 0 ? kFirstAcceptPause
                                               : std::min(accept_pause * 2, kLongestAcceptPause);
      accept_timer.expires_after(accept_pause);
      accept_timer.async_wait([this](beast::error_code timer_ec) {
        if (timer_ec || stopping || draining) return;
        DoAccept();
      });
      return;
    }
    accept_pause = std::chrono::milliseconds(0);
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), *this)->Start();
    }
    DoAccept();
  });
}

Server::Server(const Engine& engine, ServerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

Server::~Server() { Stop(); }

Status Server::Listen() {
  auto& o = impl_->options;
  const bool v6 = o.host.find(':') != std::string::npos;
  const std::string where = (v6 ? "[" + o.host + "]" : o.host) + ":" + std::to_string(o.port);
  auto fail = [&](const char* op, const beast::error_code& ec) {
    std::string text = ec.message();
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    return Status::Error("listen tcp " + where + ": " + op + ": " + text);
  };
  beast::error_code ec;
  tcp::endpoint endpoint;
  if (o.host.empty()) {
    // Every interface: IPv6 with IPv4 mapped in, or IPv4 alone where IPv6 is missing.
    endpoint = tcp::endpoint(tcp::v6(), o.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (ec) {
      endpoint = tcp::endpoint(tcp::v4(), o.port);
      ec = {};
      impl_->acceptor.open(endpoint.protocol(), ec);
    } else {
      impl_->acceptor.set_option(asio::ip::v6_only(false), ec);
      ec = {};
    }
  } else {
    auto address = asio::ip::make_address(o.host, ec);
    if (ec) return fail("lookup", ec);
    endpoint = tcp::endpoint(address, o.port);
    impl_->acceptor.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  // A restart right after a crash binds at once instead of waiting out TIME_WAIT.
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl_->acceptor.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  impl_->bound_port = impl_->acceptor.local_endpoint().port();
  return Status::Ok();
}

long RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return -1;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  return lim.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(lim.rlim_cur);
}

uint16_t Server::port() const { return impl_->bound_port; }

void Server::Start() {
  // A peer that goes away must never end the process. The socket writes of asio pass
  // MSG_NOSIGNAL, but sendfile has no such flag, and the logger may write to a closed pipe:
  // without this, whoever started us decides whether a broken pipe is fatal. Those writes
  // fail with EPIPE instead, and the connection is closed as for any other failed write.
  std::signal(SIGPIPE, SIG_IGN);
  auto& o = impl_->options;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = o.worker_threads ? o.worker_threads : hw;
  const unsigned io = o.io_threads ? o.io_threads : hw;
  impl_->workers.emplace(workers);
  for (unsigned i = 1; i < io; ++i) {
    auto& ctx = *impl_->contexts.emplace_back(std::make_unique<asio::io_context>(1));
    impl_->guards.push_back(asio::make_work_guard(ctx));
  }
  impl_->DoAccept();
  impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  for (auto& ctx : impl_->contexts) {
    asio::io_context* c = ctx.get();
    impl_->threads.emplace_back([c] { c->run(); });
  }
}

void Server::Run() {
  Start();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

Server::ShutdownSummary Server::Shutdown(std::chrono::milliseconds grace) {
  ShutdownSummary summary;
  const auto start = std::chrono::steady_clock::now();
  if (!impl_ || impl_->stopping || impl_->draining.exchange(true)) return summary;
  // Refuse new connections at once, from this thread: shutting the listening socket down
  // takes it out of the listen state, so the kernel refuses what arrives, even while the
  // acceptor's thread is slow to run the close posted below (a loaded machine, a long
  // inline answer). The pending accept then fails and, with `draining` set, is not renewed.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RD);
  // Closed on its own thread, which owns the acceptor.
  auto closed = std::make_shared<std::promise<void>>();
  asio::post(impl_->ioc, [this, closed] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->accept_timer.cancel();
    closed->set_value();
  });
  closed->get_future().wait_for(std::chrono::seconds(5));
  for (auto& session : impl_->LiveSessions()) {
    asio::post(session->executor(), [session] { session->CloseIfIdle(); });
  }
  const auto deadline = start + grace;
  auto wait_until = [this](std::chrono::steady_clock::time_point until) {
    while (impl_->SessionCount() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  wait_until(deadline);
  auto remaining = impl_->LiveSessions();
  summary.cut = remaining.size();
  for (auto& session : remaining) {
    asio::post(session->executor(), [session] { session->Cut(); });
  }
  remaining.clear();
  // A handler still running on a worker finishes its store work first; its answer then
  // fails on the closed socket and the session ends.
  wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  Stop();
  summary.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return summary;
}

void Server::Stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->accept_timer.cancel();
  });
  if (impl_->workers) impl_->workers->join();
  impl_->ioc.stop();
  for (auto& ctx : impl_->contexts) ctx->stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
}

}  // namespace tarnwell::web
