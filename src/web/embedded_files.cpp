/*
 * Answers requests for a compiled-in set of files from memory. EmbeddedApp prepares the files up
 * front and returns a handler that shares ownership of the prepared list; a request then picks a
 * file by its path, and Serve chooses encoding, tag and headers. Versioned asset paths get the
 * immutable policy, while index.html is reachable only through the fallback branch, where clients
 * must revalidate it.
 */
#include "web/embedded_files.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/compression.h"
#include "web/conditional_requests.h"
#include "web/mime_types.h"

namespace tarnwell::web {

namespace {

constexpr std::string_view kAssetsDir = "/assets/";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

void NotFound(Context& c) {
  c.SetHeader("Cache-Control", "no-cache");
  c.Data(404, "text/plain; charset=utf-8", "404 page not found");
}

// A file with its gzip form, made once: the assets never change while the process runs.
struct PreparedFile {
  // Points into the bundle, whose file array must therefore outlive the handler.
  const EmbeddedFile* file;
  // Without a value, Serve sends the plain bytes whatever the client accepts.
  std::optional<std::string> gzip;
};

// The smallest gzip that libdeflate makes; a one-time cost at start-up.
constexpr int kGzipLevel = 12;

const PreparedFile* FindPrepared(const std::vector<PreparedFile>& files, std::string_view path) {
  for (const auto& f : files) {
    if (path == f.file->path) return &f;
  }
  return nullptr;
}

void Serve(Context& c, const PreparedFile& prepared, std::string_view cache_control) {
  const EmbeddedFile& file = *prepared.file;
  const bool gzip =
      prepared.gzip.has_value() && AcceptsGzip(c.Header("Accept-Encoding").value_or(""));
  // Each encoding is its own representation, so each has its own tag.
  std::string etag(file.etag);
  // The suffix goes inside the closing quote: "abc" becomes "abc-gz", quotes included. The tag
  // must not be empty, or size() - 1 would wrap.
  if (gzip) etag.insert(etag.size() - 1, "-gz");
  c.SetHeader("Cache-Control", cache_control);
  c.SetHeader("ETag", etag);
  c.SetHeader("Vary", "Accept-Encoding");
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.SetHeader("Content-Security-Policy", kAppContentSecurityPolicy);
  c.SetHeader("Referrer-Policy", "same-origin");
  // Checked after the encoding is chosen and the headers are set, so a 304 carries the same tag
  // and policies as the full answer.
  if (auto inm = c.Header("If-None-Match"); inm && IfNoneMatchMatches(*inm, etag)) {
    c.response().status = 304;
    c.response().written = true;
    return;
  }
  std::string_view type = ContentTypeForExtension(ExtensionOf(file.path));
  if (type.empty()) type = "application/octet-stream";
  if (gzip) {
    c.SetHeader("Content-Encoding", "gzip");
    c.Data(200, type, *prepared.gzip);
  } else {
    c.Data(200, type, std::string(reinterpret_cast<const char*>(file.data), file.size));
  }
}

}  // namespace

Handler EmbeddedApp(const EmbeddedBundle& bundle) {
  auto files = std::make_shared<std::vector<PreparedFile>>();
  for (size_t i = 0; i < bundle.count; ++i) {
    const EmbeddedFile& f = bundle.files[i];
    std::string_view bytes(reinterpret_cast<const char*>(f.data), f.size);
    files->push_back({&f, Gzip(bytes, kGzipLevel)});
  }
  const std::string version = bundle.version;
  return [files, version](Context& c) {
    std::string_view path = c.Param("filepath");
    if (path.substr(0, kAssetsDir.size()) == kAssetsDir) {
      std::string_view rest = path.substr(kAssetsDir.size());
      size_t slash = rest.find('/');
      const PreparedFile* file = nullptr;
      // For "/assets/v1/src/main.js", rest is "v1/src/main.js" and rel is "src/main.js"; a version
      // other than this bundle's leaves file null and ends in a 404.
      if (slash != std::string_view::npos && rest.substr(0, slash) == version) {
        std::string_view rel = rest.substr(slash + 1);
        // Refused here, since the immutable policy would pin the entry page in caches for a year.
        if (rel != "index.html") file = FindPrepared(*files, rel);
      }
      if (file == nullptr) return NotFound(c);
      return Serve(c, *file, kImmutable);
    }
    // A missing file (its name has an extension) is a 404, not the application.
    if (!ExtensionOf(path).empty()) return NotFound(c);
    const PreparedFile* index = FindPrepared(*files, "index.html");
    if (index == nullptr) return NotFound(c);
    Serve(c, *index, kRevalidate);
  };
}

}  // namespace tarnwell::web
