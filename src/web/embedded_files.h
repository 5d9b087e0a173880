// Serving a set of files compiled into the binary (the web client): content types, strong
// ETags with conditional requests, long caching of versioned assets, gzip (compressed once,
// when the handler is made) when the client accepts it, and the security headers of an
// application page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

struct EmbeddedFile {
  const char* path;  // relative, as "src/main.js"
  const unsigned char* data;
  size_t size;
  const char* etag;  // quoted strong tag of the bytes
};

struct EmbeddedBundle {
  const char* version;  // hash of all assets: the versioned directory's name
  const EmbeddedFile* files;
  size_t count;
};

// The Content-Security-Policy of the application's pages: everything from this origin only,
// no inline script; images may also come from https (user avatars are URLs of their choice).
inline constexpr std::string_view kAppContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob: https:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// The handler of GET/HEAD <mount>/*filepath for a single-page application:
// "/assets/<version>/<path>" serves that asset (cached for a year, immutable); any other
// path whose last segment has no dot serves index.html (revalidated on every use), so deep
// links load the application; the rest answers 404.
Handler EmbeddedApp(const EmbeddedBundle& bundle);

}  // namespace tarnwell::web
