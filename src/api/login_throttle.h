// Throttling of password guessing: after `max_failures` failed logins for one e-mail from
// one client address within `window`, further attempts for that pair are refused until the
// window (counted from the pair's first failure) has passed. The table has a fixed
// capacity whatever the number of addresses and e-mails tried.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace tarnwell::api {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDefaultCapacity = 16384;

  LoginThrottle(int64_t max_failures, std::chrono::seconds window,
                size_t capacity = kDefaultCapacity);

  // Whole seconds until the pair may try again (at least 1); 0 when it may try now.
  int64_t RetryAfter(std::string_view email, std::string_view client, Clock::time_point now);
  void Failed(std::string_view email, std::string_view client, Clock::time_point now);
  // A successful login clears the pair's count.
  void Succeeded(std::string_view email, std::string_view client);

  size_t size() const;

 private:
  struct Key {
    uint64_t a = 0, b = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.a ^ (k.b * 31)); }
  };
  struct Entry {
    Clock::time_point first_failure;
    int64_t failures = 0;
    bool blocked = false;
    std::list<Key>::iterator position;  // in recent_ or blocked_
  };

  // A keyed digest of the pair, so an entry's size does not grow with what was sent and
  // the table's hashing cannot be steered from outside.
  Key KeyOf(std::string_view email, std::string_view client) const;
  void Erase(std::unordered_map<Key, Entry, KeyHash>::iterator it);
  void EvictOne();

  const int64_t max_failures_;
  const std::chrono::seconds window_;
  const size_t capacity_;
  unsigned char salt_[32];
  mutable std::mutex mu_;
  std::unordered_map<Key, Entry, KeyHash> entries_;
  // Pairs below the limit, most recently failed first: evicted from the back first, so
  // filling the table with fresh pairs never frees a blocked one while others remain.
  std::list<Key> recent_;
  // Blocked pairs in the order they were blocked; evicted only when nothing else is left.
  std::list<Key> blocked_;
};

}  // namespace tarnwell::api
