// Writing answers on a connection: the head (see answer_head.h), then the body from memory or
// the parts of an open file, which the kernel copies to the socket itself (sendfile) where it
// can.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/context.h"

namespace tarnwell::web {

// Writes one answer at a time on `stream`, each write within the write time-out. Only
// inactivity is timed: a client that stops reading is cut off, a slow one is not.
class AnswerWriter {
 public:
  // Runs once per write: `written` is false when the answer did not go out whole (the
  // connection is then to be closed).
  using Done = std::function<void(bool written)>;

  AnswerWriter(boost::beast::tcp_stream& stream, std::chrono::seconds write_timeout);

  // Writes `head`, then, with `send_body`, the body of `res` or the parts of its file.
  // `owner` (the connection) is held by every pending operation, so that the stream, this
  // writer and `res` live until `done` has run. The file stays owned by `res`.
  void Write(std::shared_ptr<void> owner, std::string head, Response& res, bool send_body,
             Done done);
  // Writes `bytes` as they are.
  void WriteRaw(std::shared_ptr<void> owner, std::string bytes, Done done);

 private:
  void WriteFileParts(const std::shared_ptr<void>& owner);
  void WaitWritable(const std::shared_ptr<void>& owner);
  void Finish(bool written);

  boost::beast::tcp_stream& stream_;
  std::chrono::seconds write_timeout_;
  boost::asio::steady_timer write_timer_;  // the time-out while waiting for a full socket
  std::string head_;
  Response* res_ = nullptr;
  Done done_;
  // Allocated with the first answer read from a file by hand, released after each answer:
  // an idle keep-alive connection holds no buffer.
  std::unique_ptr<char[]> file_buffer_;
  size_t part_index_ = 0;
  uint64_t part_done_ = 0;
  bool use_sendfile_ = true;  // false once this connection's socket or a file refused it
};

}  // namespace tarnwell::web
