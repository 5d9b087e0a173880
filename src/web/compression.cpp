/*
 * Compresses JSON answers once the later handlers have produced them. The handler that Compression
 * returns runs the rest of the chain, checks the response, joins the request's Accept-Encoding
 * values and asks AcceptsGzip before it hands the body to Gzip. When Gzip yields nothing, the body
 * stays as it was and only Vary has been added. The compressor is kept per thread, so threads
 * share none of its state and need no lock.
 */
#include "web/compression.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"

namespace tarnwell::web {

namespace {

// The q-value of one entry's parameters ("q=0.5"); 1 when it has none. A malformed q-value
// counts as 0, so that a coding is never sent on a misread.
double QValue(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    std::string_view param = TrimOws(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !EqualsIgnoreCase(TrimOws(param.substr(0, eq)), "q")) {
      continue;
    }
    const std::string_view v = TrimOws(param.substr(eq + 1));
    // qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] )
    if (v.empty() || (v[0] != '0' && v[0] != '1') || v.size() > 5 ||
        (v.size() > 1 && v[1] != '.')) {
      return 0;
    }
    // "0.25" adds up as 0 + 2 * 0.1 + 5 * 0.01.
    double q = v[0] - '0';
    double scale = 0.1;
    for (size_t i = 2; i < v.size(); ++i) {
      if (v[i] < '0' || v[i] > '9') return 0;
      q += (v[i] - '0') * scale;
      scale /= 10;
    }
    // "1.5" passes the shape check above but exceeds 1, so it counts as malformed.
    return q > 1 ? 0 : q;
  }
  return 1;
}

bool IsJson(const Response& r) {
  for (const auto& h : r.headers) {
    if (HeaderNameEquals(h.name, "Content-Type")) {
      // Matching the start alone lets parameters such as "; charset=utf-8" through.
      return AsciiLowered(h.value).rfind("application/json", 0) == 0;
    }
  }
  return false;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per worker thread: it holds about 100 KiB of tables, built once.
libdeflate_compressor* ThreadCompressor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor;
  thread_local int compressor_level = -1;
  // A failed allocation leaves the pointer null, so the next call tries again.
  if (!compressor || compressor_level != level) {
    compressor.reset(libdeflate_alloc_compressor(level));
    compressor_level = level;
  }
  return compressor.get();
}

}  // namespace

std::optional<std::string> Gzip(std::string_view body, int level) {
  libdeflate_compressor* c = ThreadCompressor(level);
  if (c == nullptr) return std::nullopt;
  // Sized for the worst case, then cut to the bytes really written.
  std::string out(libdeflate_gzip_compress_bound(c, body.size()), '\0');
  const size_t n = libdeflate_gzip_compress(c, body.data(), body.size(), out.data(), out.size());
  if (n == 0 || n >= body.size()) return std::nullopt;
  out.resize(n);
  return out;
}

bool AcceptsGzip(std::string_view accept_encoding) {
  std::optional<double> gzip, any;
  std::string_view rest = accept_encoding;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    const size_t semi = entry.find(';');
    const std::string_view coding = TrimOws(entry.substr(0, semi));
    const double q = semi == std::string_view::npos ? 1 : QValue(entry.substr(semi + 1));
    if (EqualsIgnoreCase(coding, "gzip") || EqualsIgnoreCase(coding, "x-gzip")) {
      // Both names feed one value and the highest wins: "gzip;q=0, x-gzip;q=0.5" ends at 0.5.
      gzip = gzip ? std::max(*gzip, q) : q;
    } else if (coding == "*") {
      any = q;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (gzip) return *gzip > 0;
  return any && *any > 0;
}

Handler Compression(CompressionOptions options) {
  return [options](Context& c) {
    c.Next();
    Response& r = c.response();
    // A body that already has a Content-Encoding is left alone, as gzip would encode it a second
    // time.
    if (r.file || r.head_only || r.body.size() < options.min_bytes || !IsJson(r) ||
        c.HasHeader("Content-Encoding")) {
      return;
    }
    std::string accepted;
    bool asked = false;
    for (const auto& h : c.request().headers) {
      if (!HeaderNameEquals(h.name, "Accept-Encoding")) continue;
      // Repeated headers become one list. The flag, unlike a test for an empty string, tells a
      // header sent blank from none at all: the blank one still gets Vary.
      if (asked) accepted += ',';
      accepted += h.value;
      asked = true;
    }
    if (!asked) return;
    // The answer depends on the header from here on, compressed or not.
    c.AddHeader("Vary", "Accept-Encoding");
    if (!AcceptsGzip(accepted)) return;
    if (auto gz = Gzip(r.body, options.level)) {
      r.body = std::move(*gz);
      c.SetHeader("Content-Encoding", "gzip");
    }
  };
}

}  // namespace tarnwell::web
