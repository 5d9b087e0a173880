#include "web/answer_writer.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <cerrno>

namespace tarnwell::web {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kFileChunk = 256 * 1024;
constexpr size_t kSendfileChunk = 4 * 1024 * 1024;

}  // namespace

AnswerWriter::AnswerWriter(beast::tcp_stream& stream, std::chrono::seconds write_timeout)
    : stream_(stream), write_timeout_(write_timeout), write_timer_(stream.get_executor()) {}

void AnswerWriter::Write(std::shared_ptr<void> owner, std::string head, Response& res,
                         bool send_body, Done done) {
  head_ = std::move(head);
  res_ = &res;
  done_ = std::move(done);
  if (send_body && res.file) {
    part_index_ = 0;
    part_done_ = 0;
    stream_.expires_after(write_timeout_);
    return asio::async_write(stream_, asio::buffer(head_),
                             [this, owner](beast::error_code ec, size_t) {
                               if (ec) return Finish(false);
                               WriteFileParts(owner);
                             });
  }
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head_), send_body ? asio::buffer(res.body) : asio::const_buffer()};
  stream_.expires_after(write_timeout_);
  asio::async_write(
      stream_, buffers,
      [this, owner = std::move(owner)](beast::error_code ec, size_t) { Finish(!ec); });
}

void AnswerWriter::WriteRaw(std::shared_ptr<void> owner, std::string bytes, Done done) {
  head_ = std::move(bytes);
  res_ = nullptr;
  done_ = std::move(done);
  stream_.expires_after(write_timeout_);
  asio::async_write(
      stream_, asio::buffer(head_),
      [this, owner = std::move(owner)](beast::error_code ec, size_t) { Finish(!ec); });
}

// Streams the parts of a file answer, a bounded chunk at a time.
void AnswerWriter::WriteFileParts(const std::shared_ptr<void>& owner) {
  FileBody& file = *res_->file;
  while (part_index_ < file.parts.size()) {
    BodyPart& part = file.parts[part_index_];
    if (!part.from_file) {
      ++part_index_;
      if (part.bytes.empty()) continue;
      stream_.expires_after(write_timeout_);
      return asio::async_write(stream_, asio::buffer(part.bytes),
                               [this, owner](beast::error_code ec, size_t) {
                                 if (ec) return Finish(false);
                                 WriteFileParts(owner);
                               });
    }
    if (part_done_ >= part.file_length) {
      ++part_index_;
      part_done_ = 0;
      continue;
    }
    if (use_sendfile_) {
      // The kernel copies the file range to the socket itself; a socket that takes no more
      // is waited on, within the write time-out.
      auto& socket = stream_.socket();
      beast::error_code ignored;
      socket.native_non_blocking(true, ignored);
      off_t offset = static_cast<off_t>(part.file_offset + part_done_);
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(kSendfileChunk, part.file_length - part_done_));
      ssize_t sent;
      do {
        sent = ::sendfile(socket.native_handle(), file.fd(), &offset, want);
      } while (sent < 0 && errno == EINTR);
      if (sent > 0) {
        part_done_ += static_cast<uint64_t>(sent);
        // Let the other connections of this thread run between pieces.
        return asio::post(stream_.get_executor(), [this, owner] { WriteFileParts(owner); });
      }
      if (sent == 0) return Finish(false);  // the file shrank: the length can't be kept
      if (errno == EAGAIN || errno == EWOULDBLOCK) return WaitWritable(owner);
      if (errno != EINVAL && errno != ENOSYS) return Finish(false);
      use_sendfile_ = false;  // this file or socket can't: read and write it instead
    }
    if (!file_buffer_) file_buffer_.reset(new char[kFileChunk]);
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(kFileChunk, part.file_length - part_done_));
    ssize_t got;
    do {
      got = ::pread(file.fd(), file_buffer_.get(), want,
                    static_cast<off_t>(part.file_offset + part_done_));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return Finish(false);  // the file shrank or failed: the length can't be kept
    part_done_ += static_cast<uint64_t>(got);
    stream_.expires_after(write_timeout_);
    return asio::async_write(stream_, asio::buffer(file_buffer_.get(), static_cast<size_t>(got)),
                             [this, owner](beast::error_code ec, size_t) {
                               if (ec) return Finish(false);
                               WriteFileParts(owner);
                             });
  }
  Finish(true);
}

// Waits until the socket takes more; a client that stops reading is cut off at the write
// time-out.
void AnswerWriter::WaitWritable(const std::shared_ptr<void>& owner) {
  write_timer_.expires_after(write_timeout_);
  write_timer_.async_wait([this, weak = std::weak_ptr<void>(owner)](beast::error_code ec) {
    if (ec) return;  // cancelled: the socket became writable in time
    if (auto alive = weak.lock()) {
      beast::error_code ignored;
      stream_.socket().cancel(ignored);
    }
  });
  stream_.socket().async_wait(tcp::socket::wait_write, [this, owner](beast::error_code ec) {
    write_timer_.cancel();
    if (ec) return Finish(false);
    WriteFileParts(owner);
  });
}

void AnswerWriter::Finish(bool written) {
  res_ = nullptr;
  file_buffer_.reset();
  // Moved out first: `done` may start the next answer's write.
  Done done = std::move(done_);
  done_ = nullptr;
  done(written);
}

}  // namespace tarnwell::web
