// The per-request context: the request as read, the answer being built, path parameters,
// named values handed from guards to handlers, and the chain of handlers with Next()/Abort().
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell::web {

class Context;
using Handler = std::function<void(Context&)>;
using HandlerChain = std::vector<Handler>;

// The key of a value a guard hands to the handlers behind it. The type travels with the key,
// so a value is always read back as the type it was set as.
template <class T>
struct ContextKey {
  std::string_view name;
};

struct HeaderField {
  std::string name;
  std::string value;
};

// Receives a request body as it arrives (routes that stream their body, such as uploads).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // One chunk of the body; returns false to refuse the rest (the request then fails).
  virtual bool Write(std::string_view chunk) = 0;
  // Called once: `complete` is false when the body ended early or was cut off.
  virtual void Finish(bool complete) = 0;
};

struct Request {
  std::string method;
  std::string target;    // as sent: path and query, percent-encoded
  std::string path;      // the path, percent-decoded
  std::string raw_path;  // the path as sent
  std::string query;     // after "?", as sent; empty when none
  bool has_query = false;
  std::vector<HeaderField> headers;  // in the order received
  std::string body;                  // buffered bodies (JSON routes)
  std::unique_ptr<BodySink> sink;    // streamed bodies (routes that ask for it)
  std::string remote_address;        // the peer's IP address
  unsigned version = 11;             // 10 or 11
};

// A part of a streamed answer: literal bytes, or a range of the answer's file.
struct BodyPart {
  std::string bytes;
  uint64_t file_offset = 0;
  uint64_t file_length = 0;
  bool from_file = false;
};

// An open file that the server streams after the header; closed when the answer is done.
class FileBody {
 public:
  explicit FileBody(int fd) : fd_(fd) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  int fd() const { return fd_; }
  std::vector<BodyPart> parts;

 private:
  int fd_;
};

struct Response {
  int status = 200;
  std::vector<HeaderField> headers;
  std::string body;
  std::shared_ptr<FileBody> file;  // when set, the body is streamed from it
  bool written = false;            // a status (and maybe a body) has been decided
  bool head_only = false;          // HEAD: send the headers that a GET would, no body
  bool close_connection = false;   // close after this answer
  // Failures recorded during the request, printed by the access log after its line.
  std::vector<std::string> errors;
};

class Context {
 public:
  Context(Request& request, Response& response) : request_(request), response_(response) {}

  // --- the request
  const Request& request() const { return request_; }
  Request& request() { return request_; }
  std::string_view Method() const { return request_.method; }
  std::string_view Path() const { return request_.path; }
  // The first value of a header (names compared without regard to case), or nothing.
  std::optional<std::string_view> Header(std::string_view name) const;
  // A path parameter (":project_id" -> "project_id", "*filepath"); empty when absent.
  std::string_view Param(std::string_view name) const;
  std::string_view Body() const { return request_.body; }
  // The first value of a query parameter, "+" read as a space and %XX escapes decoded (a
  // malformed escape stays as written); nothing when the name is absent.
  std::optional<std::string> Query(std::string_view name) const;
  BodySink* body_sink() const { return request_.sink.get(); }

  // --- values handed from guards to handlers, each under a typed key
  template <class T>
  void Set(const ContextKey<T>& key, T value) {
    for (auto& [k, v] : values_) {
      if (k == key.name) {
        v = std::move(value);
        return;
      }
    }
    values_.emplace_back(key.name, std::any(std::move(value)));
  }
  // The value set under `key`, or null when none was.
  template <class T>
  T* Get(const ContextKey<T>& key) {
    for (auto& [k, v] : values_) {
      if (k == key.name) return std::any_cast<T>(&v);
    }
    return nullptr;
  }

  // --- the chain
  void Next();
  void Abort() { index_ = kAborted; }
  bool IsAborted() const { return index_ >= kAborted; }

  // --- the answer
  Response& response() { return response_; }
  int Status() const { return response_.status; }
  bool Written() const { return response_.written; }
  // Replaces every value of a header.
  void SetHeader(std::string_view name, std::string_view value);
  // Adds one more value of a header.
  void AddHeader(std::string_view name, std::string_view value);
  bool HasHeader(std::string_view name) const;
  // Sets status and body; Content-Type only when the answer does not have one yet.
  void Data(int status, std::string_view content_type, std::string body);
  // Renders a JSON answer: `body` is compact JSON; Content-Type
  // "application/json; charset=utf-8" unless one is set already.
  void JSON(int status, std::string body);
  void AbortWithStatus(int status);
  // Records a failure for the access log.
  void RecordError(std::string text) { response_.errors.push_back(std::move(text)); }

  // --- set by the engine
  void SetChain(const HandlerChain* chain) {
    chain_ = chain;
    index_ = -1;
  }
  std::vector<std::pair<std::string_view, std::string>> params;

 private:
  static constexpr int kAborted = 1 << 30;

  Request& request_;
  Response& response_;
  const HandlerChain* chain_ = nullptr;
  int index_ = -1;
  std::vector<std::pair<std::string_view, std::any>> values_;
};

// Header names are compared without regard to ASCII case.
bool HeaderNameEquals(std::string_view a, std::string_view b);

}  // namespace tarnwell::web
