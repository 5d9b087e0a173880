/*
 * Counts failed logins per pair of e-mail and client address and tells callers how long a pair
 * must wait. A map holds the entries, and two lists order them for eviction, one for pairs still
 * counting and one for blocked pairs. Callers ask RetryAfter before checking a password, then
 * report the outcome through Failed or Succeeded. A limit of zero or less turns these three into
 * no-ops, and one mutex guards the map and both lists together.
 */
#include "api/login_throttle.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace tarnwell::api {

LoginThrottle::LoginThrottle(int64_t max_failures, std::chrono::seconds window, size_t capacity)
    : max_failures_(max_failures), window_(window), capacity_(capacity < 1 ? 1 : capacity) {
  if (RAND_bytes(salt_, sizeof salt_) != 1) std::memset(salt_, 0x5a, sizeof salt_);
}

// Hashes salt, client, a NUL and e-mail with SHA-256 and keeps the first 16 of its 32 bytes as the
// key. It reads only the salt, so callers run it before taking the lock.
LoginThrottle::Key LoginThrottle::KeyOf(std::string_view email, std::string_view client) const {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, salt_, sizeof salt_);
  EVP_DigestUpdate(ctx, client.data(), client.size());
  EVP_DigestUpdate(ctx, "\0", 1);  // the address has no NUL, so the split is unambiguous
  EVP_DigestUpdate(ctx, email.data(), email.size());
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  Key k;
  std::memcpy(&k.a, md, 8);
  std::memcpy(&k.b, md + 8, 8);
  return k;
}

void LoginThrottle::Erase(std::unordered_map<Key, Entry, KeyHash>::iterator it) {
  (it->second.blocked ? blocked_ : recent_).erase(it->second.position);
  entries_.erase(it);
}

void LoginThrottle::EvictOne() {
  // The back of recent_ is the pair whose last failure is oldest; the front of blocked_ is the
  // pair blocked longest.
  std::list<Key>& from = recent_.empty() ? blocked_ : recent_;
  if (from.empty()) return;
  const Key victim = &from == &recent_ ? from.back() : from.front();
  Erase(entries_.find(victim));
}

int64_t LoginThrottle::RetryAfter(std::string_view email, std::string_view client,
                                  Clock::time_point now) {
  if (max_failures_ <= 0) return 0;
  const Key key = KeyOf(email, client);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.blocked) return 0;
  const auto until = it->second.first_failure + window_;
  if (now >= until) {
    Erase(it);
    return 0;
  }
  // Rounded up so a caller who waits that long is past the window: 47.7 seconds left gives 48.
  const auto left = std::chrono::ceil<std::chrono::seconds>(until - now).count();
  return left < 1 ? 1 : left;
}

void LoginThrottle::Failed(std::string_view email, std::string_view client, Clock::time_point now) {
  if (max_failures_ <= 0) return;
  const Key key = KeyOf(email, client);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end() && now >= it->second.first_failure + window_) {
    Erase(it);  // the window passed: counting starts again
    it = entries_.end();
  }
  if (it == entries_.end()) {
    // Room is made before inserting, so the table never exceeds its capacity, which the
    // constructor keeps at 1 or more.
    if (entries_.size() >= capacity_) EvictOne();
    recent_.push_front(key);
    Entry e;
    e.first_failure = now;
    e.position = recent_.begin();
    it = entries_.emplace(key, e).first;
  }
  Entry& e = it->second;
  ++e.failures;
  // Further failures of a blocked pair change neither its place nor first_failure, so they don't
  // prolong the block.
  if (e.blocked) return;
  // With a limit of 3, the third failure moves the pair to blocked_, and RetryAfter then refuses
  // the fourth attempt.
  if (e.failures >= max_failures_) {
    recent_.erase(e.position);
    blocked_.push_back(key);
    e.position = std::prev(blocked_.end());
    e.blocked = true;
  } else {
    // Splicing relinks the same node, so e.position stays valid.
    recent_.splice(recent_.begin(), recent_, e.position);
  }
}

void LoginThrottle::Succeeded(std::string_view email, std::string_view client) {
  if (max_failures_ <= 0) return;
  const Key key = KeyOf(email, client);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(key);
  if (it != entries_.end()) Erase(it);
}

size_t LoginThrottle::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace tarnwell::api
