// The engine: global layers, nested route groups, routes by method and pattern (":name"
// matches one non-empty segment, "*name" the rest of the path), and what unmatched requests
// get: a trailing-slash redirect when the other form of the path has a route, else the
// global layers and the not-found answer. No 405 is ever answered. What the redirect, the
// not-found and the too-large answers say is the application's (see the Set*Handler calls);
// unset, each is its bare status.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace tarnwell::web {

inline constexpr size_t kDefaultBodyLimit = 1 << 20;  // 1 MiB for JSON bodies

struct RouteOptions {
  // Bodies larger than this are refused without being read into memory.
  size_t body_limit = kDefaultBodyLimit;
  // Answers such a body (never read); unset: the engine's (Engine::SetTooLargeHandler).
  Handler too_large;
  // When set, the body is streamed into the sink this makes instead of being buffered.
  std::function<std::unique_ptr<BodySink>(const Request&)> sink_factory;
  // Cheap handlers that block on nothing may run on the I/O thread.
  bool run_inline = false;
};

// Options for a cheap handler that may run on the I/O thread.
inline RouteOptions InlineRoute() {
  RouteOptions o;
  o.run_inline = true;
  return o;
}

struct Route {
  std::string method;
  std::string pattern;
  HandlerChain handlers;         // group middleware and the handler
  HandlerChain chain;            // global layers + handlers, built by the engine
  HandlerChain too_large_chain;  // global layers + the too-large answer, built by the engine
  RouteOptions options;
  size_t index = 0;  // in the order routes were added (as RouteList lists them)
};

class Engine;

// Answers a trailing-slash redirect: `status` is 301 (GET) or 307, `location` the target.
using RedirectHandler = std::function<void(Context&, int status, std::string_view location)>;

class RouterGroup {
 public:
  RouterGroup(Engine* engine, std::string prefix, HandlerChain middleware)
      : engine_(engine), prefix_(std::move(prefix)), middleware_(std::move(middleware)) {}

  // A nested group: its prefix and middleware add to this group's.
  RouterGroup Group(std::string_view prefix, HandlerChain middleware = {}) const;
  // Adds middleware for the routes registered on this group from now on.
  void Use(Handler handler) { middleware_.push_back(std::move(handler)); }

  void Handle(std::string_view method, std::string_view path, HandlerChain handlers,
              RouteOptions options = {}) const;
  void GET(std::string_view path, Handler h, RouteOptions o = {}) const {
    Handle("GET", path, {std::move(h)}, std::move(o));
  }
  void HEAD(std::string_view path, Handler h, RouteOptions o = {}) const {
    Handle("HEAD", path, {std::move(h)}, std::move(o));
  }
  void POST(std::string_view path, Handler h, RouteOptions o = {}) const {
    Handle("POST", path, {std::move(h)}, std::move(o));
  }
  void PUT(std::string_view path, Handler h, RouteOptions o = {}) const {
    Handle("PUT", path, {std::move(h)}, std::move(o));
  }
  void DELETE(std::string_view path, Handler h, RouteOptions o = {}) const {
    Handle("DELETE", path, {std::move(h)}, std::move(o));
  }

 private:
  Engine* engine_;
  std::string prefix_;
  HandlerChain middleware_;
};

// What the engine decided for a request before any layer runs.
struct Resolution {
  enum class Kind { kRoute, kRedirect, kNotFound };
  Kind kind = Kind::kNotFound;
  const Route* route = nullptr;
  std::vector<std::pair<std::string_view, std::string>> params;
  int redirect_status = 0;
  std::string location;

  // How the connection reads the body and where the handlers run: the route's options, or
  // the defaults for a request without a route.
  const RouteOptions& options() const;
};

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A global layer: runs for every request that reaches the chain, matched or not.
  void Use(Handler handler);
  RouterGroup& root() { return root_; }
  RouterGroup Group(std::string_view prefix, HandlerChain middleware = {}) const {
    return root_.Group(prefix, std::move(middleware));
  }

  void AddRoute(std::string_view method, std::string path, HandlerChain handlers,
                RouteOptions options);

  // Finds the route of a request (by its method and decoded path), or the redirect or 404
  // it gets. A redirect keeps the path as sent (`raw_path`) with the slash toggled, the
  // query, and a cleaned X-Forwarded-Prefix in front.
  Resolution Resolve(const Request& request) const;

  // Runs the chain of a resolved route, the redirect answer (no layer runs for it), or the
  // global layers and the not-found answer for an unmatched request.
  void Serve(Context& ctx, const Resolution& resolution) const;
  // For a request whose body is over its route's limit and is not read: the global layers,
  // then the route's too-large answer (else the engine's) instead of the route's handlers.
  // Unmatched requests are served as ever.
  void ServeTooLarge(Context& ctx, const Resolution& resolution) const;

  // What answers a body over its route's limit when the route names no handler of its own
  // (the application's error form); unset: a bare 413.
  void SetTooLargeHandler(Handler handler);
  // What answers a trailing-slash redirect; no layer runs before it. Unset: the status and
  // Location alone.
  void SetRedirectHandler(RedirectHandler handler) { redirect_ = std::move(handler); }
  // What answers an unmatched request after the global layers, unless one of them answered
  // already; unset: a bare 404.
  void SetNotFoundHandler(Handler handler);

  // Every registered route as (method, pattern), in the order added; read-only, for tests
  // that walk the whole table.
  std::vector<std::pair<std::string_view, std::string_view>> RouteList() const;

 private:
  struct Node;
  const Route* Match(std::string_view method, std::string_view path,
                     std::vector<std::pair<std::string_view, std::string>>& params) const;
  void RebuildChains();

  RouterGroup root_;
  HandlerChain global_;
  HandlerChain not_found_chain_;
  Handler too_large_;
  RedirectHandler redirect_;
  Handler not_found_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> trees_;  // per method
};

// Cleans a path the way URL paths are cleaned: runs of slashes folded, "." and ".."
// resolved, the result rooted at "/"; a trailing slash is kept only when asked for.
std::string CleanPath(std::string_view path);

// Percent-decodes a URL path; nothing on a malformed escape.
std::optional<std::string> DecodePath(std::string_view raw);

}  // namespace tarnwell::web
