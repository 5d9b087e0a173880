// The router with the real route table, path decoding and cleaning, and the static uploads
// directory against a temporary root.
//
// Input: the first byte picks the method; then the request target up to a line break; then,
// optionally, an X-Forwarded-Prefix value. Checks: a matched route is of the request's
// method and its parameters rebuild the path; a redirect goes to a local path (never "//"
// or "/\", which browsers read as another host) that itself resolves to a route of the same
// method; "/" and CONNECT never redirect; cleaning is idempotent and never leaves ".." or
// "//" in a rooted path; the uploads directory never hands out a file outside its root,
// nor follows a link that leads out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app.h"
#include "support.h"
#include "web/context.h"
#include "web/router.h"
#include "web/static_directory.h"

namespace {

namespace web = tarnwell::web;
using tarnwell::fuzz::Printable;

std::unique_ptr<web::Engine> g_engine;
web::Handler g_uploads;
std::set<ino_t> g_inside;  // inodes of the regular files below the root
ino_t g_secret = 0;

std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> out;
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

std::string_view ParamOf(const web::Resolution& r, std::string_view name) {
  for (const auto& [k, v] : r.params) {
    if (k == name) return v;
  }
  FUZZ_CHECK(false, "parameter missing: " + std::string(name));
  return {};
}

// The request as the server hands it to the engine.
web::Resolution Resolve(std::string_view method, std::string_view path, std::string_view raw_path,
                        std::string_view query, bool has_query,
                        std::optional<std::string_view> prefix) {
  web::Request req;
  req.method = method;
  req.path = path;
  req.raw_path = raw_path;
  req.query = query;
  req.has_query = has_query;
  if (prefix) req.headers.push_back({"X-Forwarded-Prefix", std::string(*prefix)});
  return g_engine->Resolve(req);
}

void CheckRoute(std::string_view method, std::string_view path, const web::Resolution& r) {
  FUZZ_CHECK(r.route != nullptr && r.route->method == method, "route of another method");
  const std::vector<std::string_view> pat = Split(r.route->pattern);
  const std::vector<std::string_view> segs = Split(path);
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    if (!pat[i].empty() && pat[i][0] == '*') {
      // The rest of the path from the slash before this segment.
      FUZZ_CHECK(i < segs.size(), "catch-all past the end");
      const size_t offset = static_cast<size_t>(segs[i].data() - path.data()) - 1;
      FUZZ_CHECK(ParamOf(r, pat[i].substr(1)) == path.substr(offset), "catch-all value");
      return;
    }
    FUZZ_CHECK(i < segs.size(), "pattern longer than the path: " + r.route->pattern);
    if (!pat[i].empty() && pat[i][0] == ':') {
      FUZZ_CHECK(!segs[i].empty() && ParamOf(r, pat[i].substr(1)) == segs[i],
                 "parameter value for " + std::string(pat[i]));
    } else {
      FUZZ_CHECK(pat[i] == segs[i], "static segment differs: " + r.route->pattern);
    }
  }
  FUZZ_CHECK(i == segs.size(),
             "path longer than the pattern " + r.route->pattern + ": " + Printable(path));
}

void CheckClean(std::string_view p) {
  const std::string c = web::CleanPath(p);
  FUZZ_CHECK(web::CleanPath(c) == c, "cleaning is not idempotent: " + Printable(p));
  if (!p.empty() && p[0] == '/') {
    FUZZ_CHECK(!c.empty() && c[0] == '/', "a rooted path lost its root");
    FUZZ_CHECK(c.find("//") == std::string::npos, "a double slash survived: " + Printable(c));
    for (std::string_view seg : Split(c)) {
      FUZZ_CHECK(seg != ".." && seg != ".", "a dot segment survived: " + Printable(c));
    }
  }
}

void CheckUploads(const std::string& filepath) {
  web::Request req;
  req.method = "GET";
  web::Response res;
  web::Context ctx(req, res);
  ctx.params = {{"filepath", filepath}};
  g_uploads(ctx);
  if (!res.file) return;
  struct stat st {};
  FUZZ_CHECK(fstat(res.file->fd(), &st) == 0, "fstat");
  FUZZ_CHECK(st.st_ino != g_secret, "served the file outside the root for " + Printable(filepath));
  FUZZ_CHECK(g_inside.count(st.st_ino) == 1, "served something that is not below the root");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarnwell::AppSettings settings;
  settings.signing_key = "fuzz-key";
  g_engine = tarnwell::BuildEngine(settings);

  // root/{a.txt, sub/b.txt, link -> ../secret.txt, sublink -> ..}; secret.txt beside root.
  const std::string base = tarnwell::fuzz::MakeTempDir("router");
  const std::string root = base + "/root";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  tarnwell::fuzz::WriteFile(root + "/a.txt", "inside a");
  tarnwell::fuzz::WriteFile(root + "/sub/b.txt", "inside b");
  tarnwell::fuzz::WriteFile(base + "/secret.txt", "outside");
  symlink("../secret.txt", (root + "/link").c_str());
  symlink("..", (root + "/sublink").c_str());
  struct stat st {};
  for (const char* f : {"/a.txt", "/sub/b.txt"}) {
    stat((root + f).c_str(), &st);
    g_inside.insert(st.st_ino);
  }
  stat((base + "/secret.txt").c_str(), &st);
  g_secret = st.st_ino;
  g_uploads = web::StaticDirectory(root);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kMethods[] = {"GET",  "POST",    "PUT",     "DELETE",
                                   "HEAD", "OPTIONS", "CONNECT", "PATCH"};
  const std::string method = kMethods[data[0] % 8];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = rest.find('\n');
  const std::string target(rest.substr(0, nl));
  std::optional<std::string> prefix;
  if (nl != std::string_view::npos) prefix = std::string(rest.substr(nl + 1));

  CheckClean(target);
  if (prefix) CheckClean(*prefix);

  // As the server splits and decodes the target.
  if (target.empty() || target[0] != '/') return 0;
  const size_t q = target.find('?');
  const std::string raw_path = target.substr(0, q);
  const bool has_query = q != std::string::npos;
  const std::string query = has_query ? target.substr(q + 1) : "";
  auto decoded = web::DecodePath(raw_path);
  if (!decoded) return 0;
  const std::string& path = *decoded;

  web::Resolution r = Resolve(method, path, raw_path, query, has_query,
                              prefix ? std::optional<std::string_view>(*prefix) : std::nullopt);
  switch (r.kind) {
    case web::Resolution::Kind::kRoute:
      CheckRoute(method, path, r);
      break;
    case web::Resolution::Kind::kRedirect: {
      FUZZ_CHECK(path != "/" && method != "CONNECT", "redirected / or CONNECT");
      FUZZ_CHECK(r.redirect_status == (method == "GET" ? 301 : 307), "redirect status");
      const std::string& loc = r.location;
      FUZZ_CHECK(!loc.empty() && loc[0] == '/', "redirect not to a local path: " + Printable(loc));
      FUZZ_CHECK(loc.size() < 2 || (loc[1] != '/' && loc[1] != '\\'),
                 "redirect to another host: " + Printable(loc) + " for " + Printable(target));
      if (has_query) {
        FUZZ_CHECK(
            loc.size() >= query.size() + 1 &&
                loc.compare(loc.size() - query.size() - 1, std::string::npos, "?" + query) == 0,
            "query lost on redirect");
      }
      // Redirect targets are cleaned, so a path with dot segments or doubled slashes may
      // land elsewhere (as a browser would resolve it); only plain paths must round-trip.
      const bool plain = web::CleanPath(path) == path || web::CleanPath(path) + "/" == path;
      if (!prefix && plain) {
        const std::string loc_path = loc.substr(0, loc.find('?'));
        auto loc_decoded = web::DecodePath(loc_path);
        FUZZ_CHECK(loc_decoded.has_value(), "redirect to an undecodable path: " + Printable(loc));
        web::Resolution again = Resolve(method, *loc_decoded, loc_path, "", false, std::nullopt);
        FUZZ_CHECK(again.kind == web::Resolution::Kind::kRoute,
                   "redirect from " + Printable(target) + " to " + Printable(loc) +
                       ", which has no route");
      }
      break;
    }
    case web::Resolution::Kind::kNotFound:
      break;
  }

  CheckUploads(path);
  if (r.kind == web::Resolution::Kind::kRoute && r.route->pattern == "/uploads/*filepath") {
    CheckUploads(std::string(ParamOf(r, "filepath")));
  }
  return 0;
}
