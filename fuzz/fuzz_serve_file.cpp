// The file-serving routine (conditional requests and byte ranges) on a small fixture file,
// under fuzzed request headers, and the HTTP date reader.
//
// Input: the first byte picks the method; the rest is header lines "Name: value". Checks:
// only the statuses the routine can mean; every range lies inside the file; the declared
// Content-Length is exactly what the parts add up to; a single range's Content-Range names
// the part that is sent; a parsed date survives formatting and reading back.
#include <sys/stat.h>
#include <utime.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "support.h"
#include "web/context.h"
#include "web/http_date.h"
#include "web/static_files.h"

namespace {

namespace web = tarnwell::web;
using tarnwell::fuzz::Printable;

std::string g_file;
constexpr size_t kFileSize = 1000;
constexpr std::time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

std::string ResponseHeader(const web::Response& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (web::HeaderNameEquals(h.name, name)) return h.value;
  }
  return "";
}

uint64_t ToNumber(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  FUZZ_CHECK(ec == std::errc() && p == s.data() + s.size(), "not a number: " + std::string(s));
  return v;
}

void CheckDate(std::string_view value) {
  auto t = web::ParseHttpDate(value);
  if (!t) return;
  const std::string formatted = web::FormatHttpDate(*t);
  auto back = web::ParseHttpDate(formatted);
  FUZZ_CHECK(back && *back == *t, "date " + Printable(value) + " -> " + formatted);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = tarnwell::fuzz::MakeTempDir("serve");
  g_file = dir + "/fixture.bin";
  std::string bytes;
  for (size_t i = 0; i < kFileSize; ++i) bytes += static_cast<char>('a' + i % 26);
  tarnwell::fuzz::WriteFile(g_file, bytes);
  utimbuf times{kMtime, kMtime};
  utime(g_file.c_str(), &times);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kMethods[] = {"GET", "HEAD", "POST", "DELETE"};
  web::Request req;
  req.method = kMethods[data[0] % 4];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    CheckDate(value);
  }

  web::Response res;
  web::Context ctx(req, res);
  // Half the time the caller has set a type already (the download handler does).
  if (data[0] & 4) ctx.SetHeader("Content-Type", "application/octet-stream");
  web::ServeFile(ctx, g_file);

  const int s = res.status;
  FUZZ_CHECK(s == 200 || s == 206 || s == 304 || s == 412 || s == 416,
             "status " + std::to_string(s));
  FUZZ_CHECK(res.written, "the routine left the answer undecided");
  if (s == 304 || s == 412 || s == 416) {
    FUZZ_CHECK(!res.file && res.body.empty(), "a body-less status with a body");
    if (s == 416) FUZZ_CHECK(ResponseHeader(res, "Content-Range") == "bytes */1000", "416 range");
    return 0;
  }
  FUZZ_CHECK(res.file != nullptr, "no file on a " + std::to_string(s));
  uint64_t total = 0;
  for (const auto& p : res.file->parts) {
    if (p.from_file) {
      FUZZ_CHECK(p.file_offset < kFileSize && p.file_length > 0 &&
                     p.file_length <= kFileSize - p.file_offset,
                 "range outside the file: " + std::to_string(p.file_offset) + "+" +
                     std::to_string(p.file_length));
      total += p.file_length;
    } else {
      total += p.bytes.size();
    }
  }
  FUZZ_CHECK(ResponseHeader(res, "Content-Length") == std::to_string(total),
             "Content-Length " + ResponseHeader(res, "Content-Length") + " but parts make " +
                 std::to_string(total));
  if (s == 200) {
    FUZZ_CHECK(total == kFileSize, "a 200 that is not the whole file");
  } else if (res.file->parts.size() == 1) {
    const auto& p = res.file->parts[0];
    std::string range = ResponseHeader(res, "Content-Range");
    FUZZ_CHECK(range.rfind("bytes ", 0) == 0, range);
    size_t dash = range.find('-');
    size_t slash = range.find('/');
    FUZZ_CHECK(dash != std::string::npos && slash != std::string::npos && dash < slash, range);
    const uint64_t first = ToNumber(std::string_view(range).substr(6, dash - 6));
    const uint64_t last = ToNumber(std::string_view(range).substr(dash + 1, slash - dash - 1));
    FUZZ_CHECK(ToNumber(std::string_view(range).substr(slash + 1)) == kFileSize, range);
    FUZZ_CHECK(first == p.file_offset && last == p.file_offset + p.file_length - 1,
               "Content-Range " + range + " does not name the part sent");
  } else {
    FUZZ_CHECK(ResponseHeader(res, "Content-Type").rfind("multipart/byteranges; boundary=", 0) == 0,
               "several ranges without a multipart type");
  }
  return 0;
}
