// The access log: one line per request on standard output, written after the chain ran.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

// `colors`: colour status and method (when standard output is a terminal).
Handler AccessLog(bool colors);

// The client address: the first X-Forwarded-For entry when every entry parses as an IP
// address, else X-Real-IP when it parses, else the peer's address.
std::string ClientIP(const Context& c);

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
