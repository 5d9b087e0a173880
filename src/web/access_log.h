// The access log: one line per request on standard output, written after the chain ran.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip_networks.h"
#include "web/context.h"

namespace tarnwell::web {

// `colors`: colour status and method (when standard output is a terminal). With `trusted`
// the client address is ClientAddress's, else ClientIP's.
Handler AccessLog(bool colors, std::optional<IpNetworks> trusted = std::nullopt);

// The client address: the first X-Forwarded-For entry when every entry parses as an IP
// address, else X-Real-IP when it parses, else the peer's address.
std::string ClientIP(const Context& c);

// The client as trusted proxies tell it: the peer's address unless `trusted` contains it;
// then X-Forwarded-For is walked from its right end past trusted hops and the first hop
// that is not trusted is the client (an entry that is no address ends the walk at the hop
// after it); X-Real-IP when there is no X-Forwarded-For.
std::string ClientAddress(const Context& c, const IpNetworks& trusted);

// Durations as the log writes them: "850ns", "12.5µs", "1.234567ms", "2.5s".
std::string FormatDuration(std::chrono::nanoseconds d);

// A double-quoted string with escapes, so that no path can put a line break or a terminal
// escape sequence into the log.
std::string QuoteForLog(std::string_view s);

// The whole line (without colours), exposed for tests.
std::string FormatAccessLine(std::string_view time, int status, std::chrono::nanoseconds latency,
                             std::string_view client_ip, std::string_view method,
                             std::string_view path, std::string_view errors, bool colors);

}  // namespace tarnwell::web
