// The checks of a request head that come before routing, apart from the socket: where the
// head ends, folded lines, and the target read into path and query.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::web {

// Where the head in `data` ends (just past its empty line), or npos when it is not all
// there. A bare LF ends lines here too, so the parser gets to refuse such a head at once.
size_t HeadEnd(std::string_view data);

// A line of the head that begins with a blank continues the line before it (obs-fold).
bool HasFoldedLine(std::string_view head);

// A request target read for routing.
struct RequestTarget {
  std::string raw_path;  // the path as sent
  std::string path;      // percent-decoded
  std::string query;     // after "?", as sent
  bool has_query = false;
};

// The origin form, or the absolute form whose path is used, or "*" for OPTIONS. Nothing
// (answered 400) for any other target or a path that does not decode.
std::optional<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target);

}  // namespace tarnwell::web
