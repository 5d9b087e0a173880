/*
 * Makes a handler that times a request, runs the rest of the chain and then writes one entry, as
 * JSON or as a text line with aligned columns. The path and query are copied before the chain
 * runs; status and errors are read after it. The client's address comes from one of two readings
 * of the forwarding headers, chosen by whether a set of trusted networks was given. In the text
 * form the path is quoted last on its line, and errors follow on lines of their own.
 */
#include "web/access_log.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/logger.h"
#include "base/text.h"
#include "json/log_line.h"

namespace tarnwell::web {

namespace {

// The error_code overload reports bad text instead of throwing. An empty string or an IPv4 address
// with a port doesn't parse.
bool ParsesAsIP(std::string_view s) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(s), ec);
  return !ec;
}

// Anything outside 200..499 takes the last colour, so a 1xx looks like a 5xx.
const char* StatusColor(int status) {
  if (status >= 200 && status < 300) return "\x1b[97;42m";
  if (status >= 300 && status < 400) return "\x1b[90;47m";
  if (status >= 400 && status < 500) return "\x1b[90;43m";
  return "\x1b[97;41m";
}

// Names are compared with their case; any other method gets the reset sequence, that is, no
// colour.
const char* MethodColor(std::string_view m) {
  if (m == "GET") return "\x1b[97;44m";
  if (m == "POST") return "\x1b[97;46m";
  if (m == "PUT") return "\x1b[97;43m";
  if (m == "DELETE") return "\x1b[97;41m";
  if (m == "PATCH") return "\x1b[97;42m";
  if (m == "HEAD") return "\x1b[97;45m";
  if (m == "OPTIONS") return "\x1b[90;47m";
  return "\x1b[0m";
}

// Trims trailing zeros of a fixed-point number with up to `digits` decimals.
std::string Decimal(uint64_t whole, uint64_t frac, int digits) {
  std::string out = std::to_string(whole);
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Puts back the leading zeros that to_string drops: 1050 ns is whole 1 and frac 50, padded to
  // "050", trimmed to "05", giving "1.05" and not "1.5".
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

// Picks the largest unit that leaves a whole part of at least 1, and uses integers only, so no
// digit is rounded: 1234567 ns is 1 and 234567, "1.234567ms". A negative duration is written as
// "0ns".
std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns < 0) ns = 0;
  const auto u = static_cast<uint64_t>(ns);
  if (u < 1000) return std::to_string(u) + "ns";
  if (u < 1000000) return Decimal(u / 1000, u % 1000, 3) + "\xc2\xb5s";
  if (u < 1000000000) return Decimal(u / 1000000, u % 1000000, 6) + "ms";
  return Decimal(u / 1000000000, u % 1000000000, 9) + "s";
}

std::string QuoteForLog(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // `continue` goes on with the next byte of the string; `break` leaves only the switch, for the
    // checks below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F || c >= 0x80) {
      // Printable UTF-8 passes; control bytes, DEL and invalid bytes are escaped.
      size_t n = 0;
      // The lead byte gives the sequence length. Continuation bytes, C0, C1 and F5 upwards can't
      // start a character, so n stays 0 and they are escaped.
      if (c >= 0xC2 && c <= 0xDF)
        n = 2;
      else if (c >= 0xE0 && c <= 0xEF)
        n = 3;
      else if (c >= 0xF0 && c <= 0xF4)
        n = 4;
      // A sequence cut off by the end of the string is invalid; checking this first keeps s[i + k]
      // in range.
      bool valid = n > 0 && i + n <= s.size();
      for (size_t k = 1; valid && k < n; ++k) {
        valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      }
      // C1 controls (U+0080..U+009F) are escaped too.
      if (valid && n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
        valid = false;
      }
      if (valid) {
        out.append(s.substr(i, n));
        // The loop itself adds the last 1.
        i += n - 1;
      } else {
        // Only this one byte is escaped; the next is judged on its own. C2 85 thus comes out as
        // two escapes, \xc2 and \x85.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string ClientIP(const Context& c) {
  if (auto xff = c.Header("X-Forwarded-For"); xff && !xff->empty()) {
    // Every hop must parse; then the first one is the client.
    std::string_view rest = *xff;
    std::string_view first;
    bool valid = true;
    bool is_first = true;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view item = TrimOws(rest.substr(0, comma));
      // An empty entry fails as well, so a trailing comma discards the whole header and X-Real-IP
      // is tried next.
      if (!ParsesAsIP(item)) {
        valid = false;
        break;
      }
      if (is_first) first = item;
      is_first = false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (valid) return std::string(first);
  }
  if (auto real = c.Header("X-Real-IP"); real) {
    std::string_view v = TrimOws(*real);
    if (ParsesAsIP(v)) return std::string(v);
  }
  return c.request().remote_address;
}

std::string ClientAddress(const Context& c, const IpNetworks& trusted) {
  const std::string& peer = c.request().remote_address;
  // A peer outside `trusted` may have written the headers itself, so they aren't read.
  if (!trusted.Contains(peer)) return peer;
  if (auto xff = c.Header("X-Forwarded-For"); xff && !TrimOws(*xff).empty()) {
    std::vector<std::string_view> hops;
    std::string_view rest = *xff;
    while (true) {
      const size_t comma = rest.find(',');
      hops.push_back(TrimOws(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // Starting from the peer gives an answer even when the rightmost entry is no address.
    std::string client = peer;
    // Proxies append on the right, so the nearest hop comes first here. With "X, C, P" and only P
    // trusted, client becomes P, then C, and the walk stops; X is never looked at. If every hop is
    // trusted, the leftmost is the client.
    for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
      if (!ParsesAsIP(*it)) break;
      client = std::string(*it);
      if (!trusted.Contains(client)) break;
    }
    return client;
  }
  if (auto real = c.Header("X-Real-IP"); real) {
    std::string_view v = TrimOws(*real);
    if (ParsesAsIP(v)) return std::string(v);
  }
  return peer;
}

std::string FormatAccessLine(std::string_view time, int status, std::chrono::nanoseconds latency,
                             std::string_view client_ip, std::string_view method,
                             std::string_view path, std::string_view errors, bool colors) {
  char status_buf[8];
  std::snprintf(status_buf, sizeof status_buf, "%3d", status);
  char latency_buf[32];
  std::snprintf(latency_buf, sizeof latency_buf, "%13s", FormatDuration(latency).c_str());
  // "%13s" counts bytes; the micro sign is two bytes but one column.
  std::string lat = latency_buf;
  if (lat.find("\xc2\xb5") != std::string::npos && lat.size() > 13 && lat[0] == ' ') {
    lat.erase(0, 1);
  }
  char ip_buf[64];
  // The precision stops snprintf at the end of the view, which need not be zero-terminated. An
  // address over 63 bytes is cut, as is a method over 31.
  std::snprintf(ip_buf, sizeof ip_buf, "%15.*s", static_cast<int>(client_ip.size()),
                client_ip.data());
  char method_buf[32];
  std::snprintf(method_buf, sizeof method_buf, "%-7.*s", static_cast<int>(method.size()),
                method.data());
  const char* reset = colors ? "\x1b[0m" : "";
  std::string line = "[TARNWELL] ";
  line += time;
  line += " |";
  line += colors ? StatusColor(status) : "";
  line += ' ';
  line += status_buf;
  line += ' ';
  line += reset;
  line += "| ";
  line += lat;
  line += " | ";
  line += ip_buf;
  line += " |";
  line += colors ? MethodColor(method) : "";
  line += ' ';
  line += method_buf;
  line += ' ';
  line += reset;
  line += ' ';
  line += QuoteForLog(path);
  line += '\n';
  // `errors` comes after the line break, so it must bring its own; when empty it adds nothing.
  line += errors;
  return line;
}

// The handler owns copies of both settings, and everything that changes is local to one call.
Handler AccessLog(bool colors, std::optional<IpNetworks> trusted) {
  return [colors, trusted = std::move(trusted)](Context& c) {
    // A steady clock, so that setting the system time can't distort the latency.
    const auto start = std::chrono::steady_clock::now();
    std::string path = c.request().path;
    // has_query is asked rather than the text, so "/a?" keeps its question mark.
    if (c.request().has_query) {
      path += '?';
      path += c.request().query;
    }
    c.Next();
    // Taken before any log text is built, so formatting isn't counted.
    const auto latency = std::chrono::steady_clock::now() - start;
    std::string errors;
    const auto& errs = c.response().errors;
    for (size_t i = 0; i < errs.size(); ++i) {
      errors += "Error #" + std::to_string(i + 1) + ": " + errs[i] + "\n";
    }
    if (JsonLogs()) {
      json::LogObject line("info", "request");
      line.Int("status", c.Status())
          .Num("latency_ms", std::chrono::duration<double, std::milli>(latency).count())
          .Str("client", trusted ? ClientAddress(c, *trusted) : ClientIP(c))
          .Str("method", c.Method())
          .Str("path", path);
      // JSON carries the errors as one field, "a; b", and leaves it out when there are none.
      std::string joined;
      for (const auto& e : errs) joined += (joined.empty() ? "" : "; ") + e;
      if (!joined.empty()) line.Str("errors", joined);
      return WriteStdout(line.Line());
    }
    WriteStdout(FormatAccessLine(FormatLogTimeDashed(std::time(nullptr)), c.Status(),
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(latency),
                                 trusted ? ClientAddress(c, *trusted) : ClientIP(c), c.Method(),
                                 path, errors, colors));
  };
}

}  // namespace tarnwell::web
