/*
 * Runs a request's handler chain and gives the handlers access to the request's values and to the
 * response they build. Next moves through the chain by an index kept in the context, so a handler
 * can call it to run the later ones and then work on their result. Header and Query read the
 * request, whereas HasHeader, SetHeader and AddHeader work on the response. Data and
 * AbortWithStatus only fill in the response and mark it written.
 */
#include "web/context.h"

#include <unistd.h>

#include "base/text.h"

namespace tarnwell::web {

bool HeaderNameEquals(std::string_view a, std::string_view b) { return EqualsIgnoreCase(a, b); }

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string_view> Context::Header(std::string_view name) const {
  for (const auto& h : request_.headers) {
    // The view points into the request's own header, so it must not outlive or survive a change to
    // it. The first header of that name wins.
    if (HeaderNameEquals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  // A missing parameter looks the same as one with an empty value.
  return {};
}

namespace {

std::string DecodeQueryPart(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char ch = raw[i];
    if (ch == '+') {
      out += ' ';
    } else if (ch == '%' && i + 2 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 &&
               HexDigitValue(raw[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
      i += 2;
    } else {
      // An incomplete or invalid escape stays as it is: "%41%2" becomes "A%2".
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Context::Query(std::string_view name) const {
  std::string_view rest = request_.query;
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    // The key is decoded before the comparison, so "a%62=1" answers to "ab". The first match wins,
    // and both "ab" and "ab=" give an empty string rather than nothing.
    if (DecodeQueryPart(key) != name) continue;
    return eq == std::string_view::npos ? std::string() : DecodeQueryPart(pair.substr(eq + 1));
  }
  return std::nullopt;
}

void Context::Next() {
  if (chain_ == nullptr) return;
  // Steps past the handler now running. The index is shared with nested calls: if handler 0 of
  // three calls Next, handlers 1 and 2 run and leave it at 3, so the outer loop stops when handler
  // 0 returns instead of running them again.
  ++index_;
  while (index_ < static_cast<int>(chain_->size())) {
    (*chain_)[static_cast<size_t>(index_)](*this);
    ++index_;
  }
}

void Context::SetHeader(std::string_view name, std::string_view value) {
  auto& hs = response_.headers;
  bool replaced = false;
  for (auto it = hs.begin(); it != hs.end();) {
    if (HeaderNameEquals(it->name, name)) {
      if (!replaced) {
        // The first header of that name keeps its place and takes the new value; later duplicates
        // are erased.
        it->value = std::string(value);
        replaced = true;
        ++it;
      } else {
        it = hs.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!replaced) hs.push_back({std::string(name), std::string(value)});
}

void Context::AddHeader(std::string_view name, std::string_view value) {
  response_.headers.push_back({std::string(name), std::string(value)});
}

bool Context::HasHeader(std::string_view name) const {
  for (const auto& h : response_.headers) {
    if (HeaderNameEquals(h.name, name)) return true;
  }
  return false;
}

void Context::Data(int status, std::string_view content_type, std::string body) {
  response_.status = status;
  // A Content-Type set earlier by a handler takes precedence over the argument.
  if (!content_type.empty() && !HasHeader("Content-Type")) SetHeader("Content-Type", content_type);
  response_.body = std::move(body);
  response_.written = true;
}

void Context::JSON(int status, std::string body) {
  Data(status, "application/json; charset=utf-8", std::move(body));
}

void Context::AbortWithStatus(int status) {
  // Headers and body set before this call are kept.
  response_.status = status;
  response_.written = true;
  Abort();
}

}  // namespace tarnwell::web
