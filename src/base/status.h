// How a fallible operation ended. An operation that gives nothing back returns a Status; one
// that gives a value returns a Result<T>, the value or the Status that says why there is
// none. Both are [[nodiscard]], so a failure cannot be dropped without saying so ((void)).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace tarnwell {

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(Code::kOk, {}); }
  // Nothing is stored under that key (no live row, no stored file); callers tell it apart
  // from the other failures.
  static Status NotFound() { return Status(Code::kNotFound, "record not found"); }
  static Status Error(std::string message) { return Status(Code::kError, std::move(message)); }

  bool ok() const { return code_ == Code::kOk; }
  bool not_found() const { return code_ == Code::kNotFound; }
  // "" when ok, else the text that says what failed.
  const std::string& message() const { return message_; }

 private:
  enum class Code { kOk, kNotFound, kError };
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  // A failure: `status` is never ok.
  Result(Status status) : status_(std::move(status)) { assert(!status_.ok()); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Ok when there is a value.
  const Status& status() const { return status_; }
  // "" when there is a value, else the text that says what failed.
  const std::string& message() const { return status_.message(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_ = Status::Ok();
};

}  // namespace tarnwell
