// Lists of IP addresses and networks ("10.0.0.1, 192.168.0.0/16, ::1, fd00::/8"), as
// TARNWELL_TRUSTED_PROXIES names the proxies whose forwarding headers are believed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tarnwell {

class IpNetworks {
 public:
  // Comma-separated entries, each an address or address/prefix-length; blanks around them
  // are ignored. Fails, naming the entry, when one does not parse.
  static Result<IpNetworks> Parse(std::string_view list);

  // Whether the address (IPv4, IPv6, or IPv4-mapped IPv6) lies in one of the networks;
  // false for text that is no address.
  bool Contains(std::string_view address) const;
  bool empty() const { return networks_.empty(); }

 private:
  struct Network {
    std::array<uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int prefix = 128;
  };
  std::vector<Network> networks_;
};

// The 16 bytes of an IPv4 or IPv6 address (IPv4 mapped into IPv6), or nothing.
std::optional<std::array<uint8_t, 16>> ParseIpAddress(std::string_view text);

}  // namespace tarnwell
