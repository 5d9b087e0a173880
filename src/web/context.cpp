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
    if (HeaderNameEquals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

void Context::Next() {
  if (chain_ == nullptr) return;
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
  if (!content_type.empty() && !HasHeader("Content-Type")) SetHeader("Content-Type", content_type);
  response_.body = std::move(body);
  response_.written = true;
}

void Context::JSON(int status, std::string body) {
  Data(status, "application/json; charset=utf-8", std::move(body));
}

void Context::AbortWithStatus(int status) {
  response_.status = status;
  response_.written = true;
  Abort();
}

}  // namespace tarnwell::web
