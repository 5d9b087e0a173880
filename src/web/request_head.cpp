/*
 * Works on raw request text before routing: finds the end of the head, spots folded lines and
 * splits the target into path and query. The functions share no state.
 */
#include "web/request_head.h"

#include "web/router.h"

namespace tarnwell::web {

size_t HeadEnd(std::string_view data) {
  // In "GET / HTTP/1.1\r\n\r\n" the first LF is at 15 and CR LF follows, so the result is 18.
  for (size_t i = data.find('\n'); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    if (i + 1 < data.size() && data[i + 1] == '\n') return i + 2;
    if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return std::string_view::npos;
}

bool HasFoldedLine(std::string_view head) {
  for (size_t i = head.find('\n'); i != std::string_view::npos; i = head.find('\n', i + 1)) {
    if (i + 1 < head.size() && (head[i + 1] == ' ' || head[i + 1] == '\t')) return true;
  }
  return false;
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view method, std::string_view target) {
  if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
    size_t scheme_end = target.find("://") + 3;
    size_t path_start = target.find('/', scheme_end);
    target =
        path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
  }
  if (target.empty() || target[0] != '/') {
    if (!(method == "OPTIONS" && target == "*")) return std::nullopt;
  }
  RequestTarget out;
  size_t q = target.find('?');
  // Split before decoding, so an escaped %3F stays part of the path.
  out.raw_path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) {
    // "/a?" has a query, though an empty one, and a redirect keeps its question mark.
    out.has_query = true;
    out.query = std::string(target.substr(q + 1));
  }
  auto decoded = DecodePath(out.raw_path);
  if (!decoded) return std::nullopt;
  out.path = std::move(*decoded);
  return out;
}

}  // namespace tarnwell::web
