/*
 * Reduces IPv4 and IPv6 addresses to one 16-byte form, so that a single prefix comparison serves
 * both. Parse splits the list and stores the bytes of each entry with a prefix counted over all
 * 128 bits. Contains sends its address through the same ParseIpAddress and compares leading bits
 * until a network matches, so an IPv4 address and its IPv4-mapped IPv6 spelling give the same
 * answer.
 */
#include "base/ip_networks.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

#include "base/text.h"

namespace tarnwell {

namespace {}  // namespace

std::optional<std::array<uint8_t, 16>> ParseIpAddress(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton reads up to a NUL, which a string_view does not promise.
  const std::string s(text);
  std::array<uint8_t, 16> out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

Result<IpNetworks> IpNetworks::Parse(std::string_view list) {
  IpNetworks out;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view entry = TrimOws(list.substr(0, comma));
    // Blank entries are skipped, so "" or ", ," yields an empty list and no error.
    if (!entry.empty()) {
      const size_t slash = entry.find('/');
      const std::string_view address = entry.substr(0, slash);
      auto bytes = ParseIpAddress(address);
      const bool v4 = address.find(':') == std::string_view::npos;
      Network n;
      bool ok = bytes.has_value();
      if (ok) n.bytes = *bytes;
      if (ok && slash != std::string_view::npos) {
        const std::string_view len = entry.substr(slash + 1);
        int prefix = -1;
        auto r = std::from_chars(len.data(), len.data() + len.size(), prefix);
        const int max = v4 ? 32 : 128;
        ok = !len.empty() && r.ec == std::errc() && r.ptr == len.data() + len.size() &&
             prefix >= 0 && prefix <= max;
        n.prefix = v4 ? prefix + 96 : prefix;
      }
      if (!ok) {
        std::string error;
        error += '"';
        error += entry;
        error += "\" is not an IP address or network (address/prefix)";
        return Status::Error(std::move(error));
      }
      out.networks_.push_back(n);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

bool IpNetworks::Contains(std::string_view address) const {
  auto bytes = ParseIpAddress(address);
  if (!bytes) return false;
  for (const Network& n : networks_) {
    int bits = n.prefix;
    bool match = true;
    for (int i = 0; i < 16 && bits > 0 && match; ++i, bits -= 8) {
      const uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
      match = ((*bytes)[i] & mask) == (n.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace tarnwell
