/*
 * Keeps one tree of path segments per method and the handler chains to run for each route.
 * Registration goes through RouterGroup to AddRoute, which stores the route, rebuilds the chains
 * and adds the pattern to its tree. For a request, Resolve finds a route, a trailing-slash
 * redirect or nothing, and Serve or ServeTooLarge then acts on that result. Serve hands out
 * pointers to the stored chains, so registration must not overlap requests being served.
 */
#include "web/router.h"

#include <algorithm>

#include "base/text.h"

namespace tarnwell::web {

namespace {

// Splits "/a/b/" into {"a", "b", ""}; the leading slash is required by the caller.
std::vector<std::string_view> Segments(std::string_view path) {
  // The pieces are views into path, which must outlive them. "/a" gives one segment and "/a/" two,
  // the last one empty, so the two are different routes.
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}
bool IsSafePrefixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '-';
}

}  // namespace

// One segment in a method's tree. Static children, one parameter child and one catch-all can stand
// side by side; Match sets the order in which they are tried.
struct Engine::Node {
  std::string segment;  // static text; empty for the root
  std::vector<std::unique_ptr<Node>> statics;
  std::unique_ptr<Node> param;  // ":name" child
  std::string param_name;
  const Route* catch_all = nullptr;  // "*name" below this node
  std::string catch_all_name;
  const Route* route = nullptr;  // a route ends here
};

// "/a/../b//c/" becomes "/b/c": the trailing slash goes too, so callers that need it must put it
// back. An empty result is written as ".".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      // At the root there is nothing left to climb, so "/.." becomes "/", while a relative "../a"
      // keeps its dots.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  if (rooted) out = "/";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

// Decodes once, so "%2541" gives "%41". A plus sign stays a plus sign, and a cut-off or non-hex
// escape rejects the whole path.
std::optional<std::string> DecodePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    if (i + 2 >= raw.size()) return std::nullopt;
    int hi = HexDigitValue(raw[i + 1]);
    int lo = HexDigitValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The new group takes a copy of this group's layers and puts its own behind them. Global layers
// are not in it; RebuildChains adds those in front.
RouterGroup RouterGroup::Group(std::string_view prefix, HandlerChain middleware) const {
  HandlerChain combined = middleware_;
  for (auto& h : middleware) combined.push_back(std::move(h));
  return RouterGroup(engine_, prefix_ + std::string(prefix), std::move(combined));
}

void RouterGroup::Handle(std::string_view method, std::string_view path, HandlerChain handlers,
                         RouteOptions options) const {
  HandlerChain combined = middleware_;
  for (auto& h : handlers) combined.push_back(std::move(h));
  engine_->AddRoute(method, prefix_ + std::string(path), std::move(combined), std::move(options));
}

Engine::Engine() : root_(this, "", {}) { RebuildChains(); }

Engine::~Engine() = default;

void Engine::Use(Handler handler) {
  global_.push_back(std::move(handler));
  RebuildChains();
}

// Builds every chain afresh from its parts, so a layer added with Use also reaches routes
// registered before it. Each setter must call this, because the chains hold copies of the
// handlers.
void Engine::RebuildChains() {
  for (auto& r : routes_) {
    r->chain = global_;
    r->chain.insert(r->chain.end(), r->handlers.begin(), r->handlers.end());
    // The route's own answer comes first, then the engine's, then a bare 413.
    Handler answer = r->options.too_large ? r->options.too_large : too_large_;
    if (!answer) answer = [](Context& c) { c.AbortWithStatus(413); };
    r->too_large_chain = global_;
    r->too_large_chain.push_back([answer = std::move(answer)](Context& c) {
      answer(c);
      c.Abort();
    });
  }
  not_found_chain_ = global_;
  not_found_chain_.push_back([answer = not_found_](Context& c) {
    // A global layer may have answered already, and its response must stand.
    if (c.Written()) return;
    if (answer) {
      answer(c);
    } else {
      c.AbortWithStatus(404);
    }
  });
}

void Engine::SetTooLargeHandler(Handler handler) {
  too_large_ = std::move(handler);
  RebuildChains();
}

void Engine::SetNotFoundHandler(Handler handler) {
  not_found_ = std::move(handler);
  RebuildChains();
}

void Engine::AddRoute(std::string_view method, std::string path, HandlerChain handlers,
                      RouteOptions options) {
  auto route = std::make_unique<Route>();
  route->method = std::string(method);
  route->pattern = std::move(path);
  route->handlers = std::move(handlers);
  route->options = std::move(options);
  route->index = routes_.size();
  // The Route is allocated on its own, so this pointer stays good when routes_ grows.
  const Route* r = route.get();
  routes_.push_back(std::move(route));
  RebuildChains();

  auto it = std::find_if(trees_.begin(), trees_.end(), [&](auto& t) { return t.first == method; });
  if (it == trees_.end()) {
    trees_.emplace_back(std::string(method), std::make_unique<Node>());
    // Adding an element may have moved the vector, so the old iterator cannot be used.
    it = trees_.end() - 1;
  }
  Node* node = it->second.get();
  // Segments are views, so they are taken from the stored pattern and not from the moved-from
  // path.
  for (std::string_view seg : Segments(r->pattern)) {
    if (!seg.empty() && seg[0] == '*') {
      // A catch-all takes the rest of the path, so the pattern ends here.
      node->catch_all = r;
      node->catch_all_name = std::string(seg.substr(1));
      return;
    }
    if (!seg.empty() && seg[0] == ':') {
      // Patterns with a parameter in the same place share this child, and its name is set once,
      // when it is created.
      if (!node->param) {
        node->param = std::make_unique<Node>();
        node->param_name = std::string(seg.substr(1));
      }
      node = node->param.get();
      continue;
    }
    Node* next = nullptr;
    for (auto& child : node->statics) {
      if (child->segment == seg) next = child.get();
    }
    if (next == nullptr) {
      node->statics.push_back(std::make_unique<Node>());
      next = node->statics.back().get();
      next->segment = std::string(seg);
    }
    node = next;
  }
  node->route = r;
}

const Route* Engine::Match(std::string_view method, std::string_view path,
                           std::vector<std::pair<std::string_view, std::string>>& params) const {
  auto it = std::find_if(trees_.begin(), trees_.end(), [&](auto& t) { return t.first == method; });
  if (it == trees_.end()) return nullptr;
  if (path.empty() || path[0] != '/') return nullptr;
  auto segments = Segments(path);

  // Depth-first: static children before the parameter, the catch-all last, so that a
  // static route always wins over a pattern.
  struct Walker {
    const std::vector<std::string_view>& segs;
    std::string_view path;
    std::vector<std::pair<std::string_view, std::string>>& params;
    // Returning null sends the search back to the next choice. With routes "/a/b" and "/:x/c", the
    // path "/a/c" enters the static "a", finds no "c" there, and then matches with x as "a".
    // Parameters added on a failed branch are taken off again.
    const Route* Walk(const Node* node, size_t i) {
      if (i == segs.size()) return node->route;
      const std::string_view seg = segs[i];
      for (const auto& child : node->statics) {
        if (child->segment == seg) {
          if (const Route* r = Walk(child.get(), i + 1)) return r;
        }
      }
      // A parameter needs some text, so "/u/" does not match "/u/:id".
      if (node->param && !seg.empty()) {
        params.emplace_back(node->param_name, std::string(seg));
        if (const Route* r = Walk(node->param.get(), i + 1)) return r;
        params.pop_back();
      }
      if (node->catch_all) {
        // The rest of the path from the slash before segment i.
        size_t offset = static_cast<size_t>(seg.data() - path.data()) - 1;
        params.emplace_back(node->catch_all_name, std::string(path.substr(offset)));
        return node->catch_all;
      }
      return nullptr;
    }
  } walker{segments, path, params};
  return walker.Walk(it->second.get(), 0);
}

// Only looks up and runs no handler, so a caller can read options() before calling Serve. The
// names in params are views into the tree, so the result must not outlive the engine.
Resolution Engine::Resolve(const Request& request) const {
  const std::string_view method = request.method;
  const std::string_view path = request.path;
  std::optional<std::string_view> forwarded_prefix;
  for (const auto& h : request.headers) {
    if (HeaderNameEquals(h.name, "X-Forwarded-Prefix")) {
      forwarded_prefix = h.value;
      break;
    }
  }
  Resolution res;
  if (const Route* r = Match(method, path, res.params)) {
    res.kind = Resolution::Kind::kRoute;
    res.route = r;
    return res;
  }
  res.params.clear();
  const bool method_has_routes =
      std::any_of(trees_.begin(), trees_.end(), [&](auto& t) { return t.first == method; });
  // The root path has no slash to toggle, and CONNECT is not redirected.
  if (method_has_routes && method != "CONNECT" && path != "/" && !path.empty()) {
    std::string toggled(path);
    if (toggled.size() > 1 && toggled.back() == '/') {
      toggled.pop_back();
    } else {
      toggled += '/';
    }
    // The match is needed just as a yes or no, so its parameters are thrown away.
    std::vector<std::pair<std::string_view, std::string>> ignored;
    if (Match(method, toggled, ignored) != nullptr) {
      // The redirect keeps the path as the client wrote it, with the slash toggled.
      std::string target(request.raw_path);
      if (forwarded_prefix) {
        std::string prefix = CleanPath(*forwarded_prefix);
        if (prefix != ".") {
          std::string safe;
          for (char c : prefix) {
            // Dropping a character can bring two slashes together: "/a/_/b" would turn into
            // "/a//b", so the second slash is left out as well.
            if (IsSafePrefixChar(c) && !(c == '/' && !safe.empty() && safe.back() == '/')) {
              safe += c;
            }
          }
          // The prefix is a path from the root: "x" means "/x", never a relative target.
          if (safe.empty() || safe[0] != '/') safe.insert(0, 1, '/');
          // This can double the slash, as in "/app//a/"; the cleaning below reduces it again.
          target = safe + "/" + target;
        }
      }
      // Toggle the slash the decoded path has or lacks. It may have been sent escaped
      // ("%2F"): then the escape goes, or the redirect would lead to a path with no route.
      const bool remove = toggled.size() < path.size();
      if (!remove) {
        target += '/';
      } else if (!target.empty() && target.back() == '/') {
        target.pop_back();
      } else if (target.size() >= 3 && target[target.size() - 3] == '%' &&
                 target[target.size() - 2] == '2' &&
                 (target.back() == 'F' || target.back() == 'f')) {
        target.resize(target.size() - 3);
      }
      // Clean the result, keeping a trailing slash.
      const bool trailing = !target.empty() && target.back() == '/';
      std::string cleaned = CleanPath(target);
      // CleanPath removes the trailing slash, which here may be the very one the redirect is meant
      // to add.
      if (trailing && (cleaned.empty() || cleaned.back() != '/')) cleaned += '/';
      // Added after cleaning, so slashes and dots inside the query are left untouched.
      if (request.has_query) {
        cleaned += '?';
        cleaned += request.query;
      }
      res.kind = Resolution::Kind::kRedirect;
      // 307 makes the client repeat the same method and body, which 301 does not guarantee.
      res.redirect_status = method == "GET" ? 301 : 307;
      res.location = std::move(cleaned);
      return res;
    }
  }
  res.kind = Resolution::Kind::kNotFound;
  return res;
}

const RouteOptions& Resolution::options() const {
  // Static, so the returned reference stays valid when there is no route.
  static const RouteOptions kDefaults;
  return route ? route->options : kDefaults;
}

// Listed in order of registration. The views point into the stored routes and must not outlive the
// engine.
std::vector<std::pair<std::string_view, std::string_view>> Engine::RouteList() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.emplace_back(r->method, r->pattern);
  return out;
}

void Engine::Serve(Context& ctx, const Resolution& resolution) const {
  // No chain is set on this path, so the global layers do not run for a redirect.
  if (resolution.kind == Resolution::Kind::kRedirect) {
    if (redirect_) {
      redirect_(ctx, resolution.redirect_status, resolution.location);
    } else {
      ctx.SetHeader("Location", resolution.location);
      ctx.AbortWithStatus(resolution.redirect_status);
    }
    return;
  }
  if (resolution.kind == Resolution::Kind::kRoute) {
    ctx.params = resolution.params;
    ctx.SetChain(&resolution.route->chain);
    ctx.Next();
    return;
  }
  // Unmatched: the global layers run, then the 404 unless a layer already answered.
  ctx.response().status = 404;
  ctx.SetChain(&not_found_chain_);
  ctx.Next();
}

// For a matched route the global layers run and then the too-large answer, in place of the route's
// own handlers. Redirects and unmatched paths are served as usual.
void Engine::ServeTooLarge(Context& ctx, const Resolution& resolution) const {
  if (resolution.kind != Resolution::Kind::kRoute) return Serve(ctx, resolution);
  ctx.params = resolution.params;
  ctx.SetChain(&resolution.route->too_large_chain);
  ctx.Next();
}

}  // namespace tarnwell::web
