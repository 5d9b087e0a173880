#include "web/static_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/civil_date.h"
#include "base/text.h"
#include "web/router.h"

namespace tarnwell::web {

namespace {

constexpr std::string_view kDirectoryPage =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n";
constexpr size_t kSniffLength = 512;
// More ranges than this in one request are treated as an abuse and the Range header ignored.
constexpr size_t kMaxRanges = 100;
// Closes a descriptor on every way out of a scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// ---------------------------------------------------------------- content types

using TypeTable = std::unordered_map<std::string, std::string>;

constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Adds the extensions of a mime.types file that the table does not know yet.
void AddSystemTypes(std::istream& in, TypeTable& table) {
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type) || type.find('/') == std::string::npos) continue;
    std::string value = AsciiLowered(type);
    if (value.rfind("text/", 0) == 0) value += "; charset=utf-8";
    std::string ext;
    while (fields >> ext) {
      std::string key = AsciiLowered(ext);
      key.insert(key.begin(), '.');
      table.emplace(std::move(key), value);
    }
  }
}

const TypeTable& Types() {
  // Built once, on first use; function-local statics are initialised thread-safely.
  static const TypeTable table = [] {
    TypeTable t;
    for (const auto& [ext, type] : kBuiltinTypes) t.emplace(ext, type);
    std::ifstream system_types("/etc/mime.types");
    if (system_types) AddSystemTypes(system_types, t);
    return t;
  }();
  return table;
}

// The extension of the last element of a path, dot included ("a.tar.gz" -> ".gz").
std::string_view ExtensionOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

// ---------------------------------------------------------------- sniffing

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// A byte pattern with a mask, as the sniffing tables give them; `skip_whitespace` drops
// leading whitespace bytes of the resource first.
bool MatchMasked(std::string_view data, std::string_view pattern, std::string_view mask,
                 bool skip_whitespace) {
  size_t start = 0;
  if (skip_whitespace) {
    while (start < data.size() && IsWhitespaceByte(static_cast<unsigned char>(data[start]))) {
      ++start;
    }
  }
  if (data.size() - start < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    auto d = static_cast<unsigned char>(data[start + i]);
    auto m = static_cast<unsigned char>(mask[i]);
    if ((d & m) != static_cast<unsigned char>(pattern[i])) return false;
  }
  return true;
}

bool MatchPrefix(std::string_view data, std::string_view pattern) {
  return data.substr(0, pattern.size()) == pattern;
}

// An HTML tag name (case-insensitive) after optional whitespace, followed by a space or ">".
bool MatchHtmlTag(std::string_view data, std::string_view tag) {
  size_t start = 0;
  while (start < data.size() && IsWhitespaceByte(static_cast<unsigned char>(data[start]))) {
    ++start;
  }
  if (data.size() - start <= tag.size()) return false;
  if (!EqualsIgnoreCase(data.substr(start, tag.size()), tag)) return false;
  char next = data[start + tag.size()];
  return next == ' ' || next == '>';
}

uint32_t BigEndian32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

bool IsMp4(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box_size = BigEndian32(d, 0);
  if (d.size() < box_size || box_size % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  for (size_t at = 16; at + 3 <= box_size; at += 4) {
    if (d.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-size integer starting at `at`.
size_t VintLength(std::string_view d, size_t at) {
  unsigned mask = 0x80;
  size_t length = 1;
  auto byte = static_cast<unsigned char>(d[at]);
  while (length < 8 && (byte & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  return length;
}

bool IsWebm(std::string_view d) {
  if (d.size() < 4 || d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (size_t at = 4; at + 1 < d.size() && at < 38; ++at) {
    if (d[at] != '\x42' || d[at + 1] != '\x82') continue;
    size_t pos = at + 2;
    if (pos >= d.size()) break;
    pos += VintLength(d, pos);
    if (pos + 4 > d.size()) break;
    // The DocType value, possibly padded with leading zero bytes.
    while (pos < d.size() && d[pos] == '\0') ++pos;
    if (d.substr(pos, 4) == "webm") return true;
  }
  return false;
}

// ---------------------------------------------------------------- dates

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over a date text; each step consumes exactly what it names or fails.
class DateReader {
 public:
  explicit DateReader(std::string_view s) : s_(s) {}
  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly `count` ASCII digits.
  bool Digits(size_t count, int& out) {
    if (s_.size() < count) return false;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      if (s_[i] < '0' || s_[i] > '9') return false;
      value = value * 10 + (s_[i] - '0');
    }
    out = value;
    s_.remove_prefix(count);
    return true;
  }
  template <size_t N>
  bool OneOf(const std::array<std::string_view, N>& names, int& index) {
    for (size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool Time(int& h, int& m, int& s) {
    return Digits(2, h) && Literal(":") && Digits(2, m) && Literal(":") && Digits(2, s);
  }
  bool AtEnd() const { return s_.empty(); }

 private:
  std::string_view s_;
};

std::optional<std::time_t> ToTime(int64_t year, int month, int day, int h, int m, int s) {
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  int64_t t = DaysFromCivil(year, month, day) * 86400 + h * 3600 + m * 60 + s;
  return static_cast<std::time_t>(t);
}

// ---------------------------------------------------------------- conditions and ranges

enum class TagMatch { kAbsent, kMatch, kNoMatch };

// This server produces no entity tags, so only "*" can match a list of them.
TagMatch MatchTagList(std::optional<std::string_view> header) {
  if (!header) return TagMatch::kAbsent;
  std::string_view rest = TrimOws(*header);
  if (rest.empty()) return TagMatch::kAbsent;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = TrimOws(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item == "*") return TagMatch::kMatch;
  }
  return TagMatch::kNoMatch;
}

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeOutcome { kIgnore, kUnsatisfiable, kRanges };

// Decimal digits, saturating at the largest value; false unless all of `s` is digits.
bool ParseSaturated(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    auto digit = static_cast<uint64_t>(c - '0');
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  out = value;
  return true;
}

RangeOutcome ParseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>& out) {
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoreCase(TrimOws(header.substr(0, eq)), "bytes")) {
    return RangeOutcome::kIgnore;
  }
  std::string_view rest = header.substr(eq + 1);
  size_t ranges_seen = 0;
  uint64_t total = 0;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view item = TrimOws(rest.substr(0, comma));
    if (!item.empty()) {
      if (++ranges_seen > kMaxRanges) return RangeOutcome::kIgnore;
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return RangeOutcome::kIgnore;
      std::string_view first = item.substr(0, dash);
      std::string_view last = item.substr(dash + 1);
      ByteRange r;
      bool satisfiable = false;
      if (first.empty()) {
        uint64_t suffix = 0;
        if (!ParseSaturated(last, suffix)) return RangeOutcome::kIgnore;
        if (suffix > 0 && size > 0) {
          r.length = std::min(suffix, size);
          r.start = size - r.length;
          satisfiable = true;
        }
      } else {
        uint64_t a = 0;
        if (!ParseSaturated(first, a)) return RangeOutcome::kIgnore;
        uint64_t b = std::numeric_limits<uint64_t>::max();
        if (!last.empty()) {
          if (!ParseSaturated(last, b) || b < a) return RangeOutcome::kIgnore;
        }
        if (a < size) {
          r.start = a;
          r.length = std::min(b, size - 1) - a + 1;
          satisfiable = true;
        }
      }
      if (satisfiable) {
        out.push_back(r);
        total += r.length;
      }
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (ranges_seen == 0) return RangeOutcome::kIgnore;
  if (out.empty()) return RangeOutcome::kUnsatisfiable;
  // Asking for more than the whole file in pieces is no better served than the whole file.
  if (total > size) {
    out.clear();
    return RangeOutcome::kIgnore;
  }
  return RangeOutcome::kRanges;
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string RandomBoundary() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device device;
    for (auto& b : raw) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// ---------------------------------------------------------------- answers

void RemoveHeader(Response& response, std::string_view name) {
  auto& hs = response.headers;
  hs.erase(std::remove_if(hs.begin(), hs.end(),
                          [&](const HeaderField& h) { return HeaderNameEquals(h.name, name); }),
           hs.end());
}

std::optional<std::string_view> ResponseHeader(const Response& response, std::string_view name) {
  for (const auto& h : response.headers) {
    if (HeaderNameEquals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// A short plain-text failure in place of the file; headers meant for the file go.
void TextError(Context& ctx, int status, std::string_view text) {
  Response& r = ctx.response();
  for (std::string_view name : {"Content-Length", "Content-Range", "Content-Disposition",
                                "Last-Modified", "Accept-Ranges"}) {
    RemoveHeader(r, name);
  }
  ctx.SetHeader("Content-Type", "text/plain; charset=utf-8");
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  r.status = status;
  r.body = std::string(text) + "\n";
  r.file.reset();
  r.written = true;
}

void OpenError(Context& ctx, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    TextError(ctx, 404, "404 page not found");
  } else if (error == EACCES || error == EPERM) {
    TextError(ctx, 403, "403 Forbidden");
  } else {
    TextError(ctx, 500, "500 Internal Server Error");
  }
}

// A status without a body (304, 412, 416): nothing of the file is sent.
void BodylessAnswer(Context& ctx, int status) {
  Response& r = ctx.response();
  RemoveHeader(r, "Content-Type");
  RemoveHeader(r, "Content-Length");
  r.status = status;
  r.body.clear();
  r.file.reset();
  r.written = true;
}

// Serves an open regular file; `name` gives the extension for the content type.
void ServeOpenFile(Context& ctx, std::shared_ptr<FileBody> file, const struct stat& st,
                   std::string_view name) {
  Response& r = ctx.response();
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::time_t mtime = st.st_mtime;
  const bool has_mtime = mtime > 0;
  const std::string_view method = ctx.Method();
  const bool get_or_head = method == "GET" || method == "HEAD";

  if (has_mtime) ctx.SetHeader("Last-Modified", FormatHttpDate(mtime));

  // Preconditions, in the order HTTP gives them.
  TagMatch if_match = MatchTagList(ctx.Header("If-Match"));
  if (if_match == TagMatch::kNoMatch) return BodylessAnswer(ctx, 412);
  if (if_match == TagMatch::kAbsent && has_mtime) {
    if (auto h = ctx.Header("If-Unmodified-Since")) {
      auto since = ParseHttpDate(TrimOws(*h));
      if (since && mtime > *since) return BodylessAnswer(ctx, 412);
    }
  }
  TagMatch if_none_match = MatchTagList(ctx.Header("If-None-Match"));
  if (if_none_match == TagMatch::kMatch) return BodylessAnswer(ctx, get_or_head ? 304 : 412);
  if (if_none_match == TagMatch::kAbsent && get_or_head && has_mtime) {
    if (auto h = ctx.Header("If-Modified-Since")) {
      auto since = ParseHttpDate(TrimOws(*h));
      if (since && mtime <= *since) return BodylessAnswer(ctx, 304);
    }
  }

  std::string content_type;
  if (auto set = ResponseHeader(r, "Content-Type")) {
    content_type = std::string(*set);
  } else {
    content_type = std::string(ContentTypeForExtension(ExtensionOf(name)));
    if (content_type.empty()) {
      char head[kSniffLength];
      ssize_t n;
      do {
        n = ::pread(file->fd(), head, sizeof head, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return TextError(ctx, 500, "500 Internal Server Error");
      content_type = SniffContentType(std::string_view(head, static_cast<size_t>(n)));
    }
    ctx.SetHeader("Content-Type", content_type);
  }

  std::vector<ByteRange> ranges;
  RangeOutcome outcome = RangeOutcome::kIgnore;
  auto range_header = ctx.Header("Range");
  if (method == "GET" && range_header) {
    bool honour = true;
    if (auto if_range = ctx.Header("If-Range")) {
      // No entity tag ever matches; a date must equal Last-Modified exactly.
      std::string_view v = TrimOws(*if_range);
      auto date =
          (v.substr(0, 1) == "\"" || v.substr(0, 2) == "W/") ? std::nullopt : ParseHttpDate(v);
      honour = has_mtime && date && *date == mtime;
    }
    if (honour) outcome = ParseRanges(*range_header, size, ranges);
  }

  ctx.SetHeader("Accept-Ranges", "bytes");
  r.body.clear();
  r.written = true;

  if (outcome == RangeOutcome::kUnsatisfiable) {
    ctx.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    return BodylessAnswer(ctx, 416);
  }

  std::vector<BodyPart> parts;
  uint64_t length = 0;
  if (outcome == RangeOutcome::kIgnore) {
    r.status = 200;
    length = size;
    if (size > 0) parts.push_back({"", 0, size, true});
  } else if (ranges.size() == 1) {
    r.status = 206;
    length = ranges[0].length;
    ctx.SetHeader("Content-Range", ContentRange(ranges[0], size));
    parts.push_back({"", ranges[0].start, ranges[0].length, true});
  } else {
    r.status = 206;
    const std::string boundary = RandomBoundary();
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string head = i == 0 ? "" : "\r\n";
      head.append("--").append(boundary).append("\r\nContent-Type: ").append(content_type);
      head.append("\r\nContent-Range: ").append(ContentRange(ranges[i], size)).append("\r\n\r\n");
      length += head.size() + ranges[i].length;
      parts.push_back({std::move(head), 0, 0, false});
      parts.push_back({"", ranges[i].start, ranges[i].length, true});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    length += tail.size();
    parts.push_back({std::move(tail), 0, 0, false});
    ctx.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  ctx.SetHeader("Content-Length", std::to_string(length));
  file->parts = std::move(parts);
  r.file = std::move(file);
}

// Opens `name` in the directory `dir`, refusing symbolic links. Regular files give their
// descriptor; the rest is told by `kind`.
enum class EntryKind { kMissing, kDirectory, kFile };

EntryKind OpenEntry(int dir, const std::string& name, ScopedFd& out, struct stat& st) {
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kMissing;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return EntryKind::kMissing;
  // O_NONBLOCK: should the entry turn into a FIFO meanwhile, opening it must not hang.
  out.Reset(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (out.get() < 0 || ::fstat(out.get(), &st) != 0) return EntryKind::kMissing;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return EntryKind::kMissing;
  return EntryKind::kFile;
}

void ServeFromDirectory(Context& ctx, const std::string& root) {
  // Uploaded HTML or SVG must not run scripts in the API's origin.
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.SetHeader("Content-Security-Policy", "sandbox");
  Response& r = ctx.response();
  auto miss = [&] { BodylessAnswer(ctx, 404); };
  auto directory = [&] {
    RemoveHeader(r, "Content-Length");
    ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    r.status = 404;
    r.body = std::string(kDirectoryPage);
    r.file.reset();
    r.written = true;
  };

  std::string requested(ctx.Param("filepath"));
  if (requested.find('\0') != std::string::npos) return miss();
  const std::string cleaned = CleanPath("/" + requested);
  std::vector<std::string> names;
  for (size_t i = 0; i < cleaned.size();) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    if (j > i) names.emplace_back(cleaned.substr(i, j - i));
    i = j + 1;
  }
  for (const auto& n : names) {
    if (n == "." || n == "..") return miss();
  }

  ScopedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return miss();
  if (names.empty()) return directory();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next =
        ::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return miss();
    dir.Reset(next);
  }
  ScopedFd fd;
  struct stat st {};
  switch (OpenEntry(dir.get(), names.back(), fd, st)) {
    case EntryKind::kMissing:
      return miss();
    case EntryKind::kDirectory:
      return directory();
    case EntryKind::kFile:
      break;
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ServeOpenFile(ctx, std::make_shared<FileBody>(fd.Release()), st, names.back());
}

}  // namespace

std::string_view ContentTypeForExtension(std::string_view ext) {
  if (ext.empty()) return {};
  const TypeTable& table = Types();
  auto it = table.find(AsciiLowered(ext));
  return it == table.end() ? std::string_view() : std::string_view(it->second);
}

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  static constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (MatchHtmlTag(data, tag)) return "text/html; charset=utf-8";
  }
  if (MatchMasked(data, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true)) return "text/xml; charset=utf-8";
  if (MatchPrefix(data, "%PDF-")) return "application/pdf";
  if (MatchPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  if (MatchMasked(data, std::string_view("\xFE\xFF\x00\x00", 4),
                  std::string_view("\xFF\xFF\x00\x00", 4), false)) {
    return "text/plain; charset=utf-16be";
  }
  if (MatchMasked(data, std::string_view("\xFF\xFE\x00\x00", 4),
                  std::string_view("\xFF\xFF\x00\x00", 4), false)) {
    return "text/plain; charset=utf-16le";
  }
  if (MatchMasked(data, std::string_view("\xEF\xBB\xBF\x00", 4),
                  std::string_view("\xFF\xFF\xFF\x00", 4), false)) {
    return "text/plain; charset=utf-8";
  }

  // Images.
  if (MatchPrefix(data, std::string_view("\x00\x00\x01\x00", 4)) ||
      MatchPrefix(data, std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  if (MatchPrefix(data, "BM")) return "image/bmp";
  if (MatchPrefix(data, "GIF87a") || MatchPrefix(data, "GIF89a")) return "image/gif";
  if (data.size() >= 14 && MatchPrefix(data, "RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }
  if (MatchPrefix(data, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (MatchPrefix(data, "\xFF\xD8\xFF")) return "image/jpeg";

  // Audio and video.
  if (data.size() >= 12 && MatchPrefix(data, "FORM") && data.substr(8, 4) == "AIFF") {
    return "audio/aiff";
  }
  if (MatchPrefix(data, "ID3")) return "audio/mpeg";
  if (MatchPrefix(data, std::string_view("OggS\x00", 5))) return "application/ogg";
  if (MatchPrefix(data, std::string_view("MThd\x00\x00\x00\x06", 8))) return "audio/midi";
  if (data.size() >= 12 && MatchPrefix(data, "RIFF") && data.substr(8, 4) == "AVI ") {
    return "video/avi";
  }
  if (data.size() >= 12 && MatchPrefix(data, "RIFF") && data.substr(8, 4) == "WAVE") {
    return "audio/wave";
  }
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";

  // Fonts.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (MatchPrefix(data, std::string_view("\x00\x01\x00\x00", 4))) return "font/ttf";
  if (MatchPrefix(data, "OTTO")) return "font/otf";
  if (MatchPrefix(data, "ttcf")) return "font/collection";
  if (MatchPrefix(data, "wOFF")) return "font/woff";
  if (MatchPrefix(data, "wOF2")) return "font/woff2";

  // Archives.
  if (MatchPrefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (MatchPrefix(data, "PK\x03\x04")) return "application/zip";
  if (MatchPrefix(data, std::string_view("Rar!\x1A\x07\x00", 7)) ||
      MatchPrefix(data, std::string_view("Rar!\x1A\x07\x01\x00", 8))) {
    return "application/x-rar-compressed";
  }

  for (char c : data) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::string FormatHttpDate(std::time_t t) {
  struct tm tm {};
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0) {
    return {};
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kShortDays[static_cast<size_t>(tm.tm_wday)].data(), tm.tm_mday,
                kMonths[static_cast<size_t>(tm.tm_mon)].data(), tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  int wday = 0, day = 0, month = 0, year = 0, h = 0, m = 0, s = 0;
  {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    DateReader in(text);
    if (in.OneOf(kShortDays, wday) && in.Literal(", ") && in.Digits(2, day) && in.Literal(" ") &&
        in.OneOf(kMonths, month) && in.Literal(" ") && in.Digits(4, year) && in.Literal(" ") &&
        in.Time(h, m, s) && in.Literal(" GMT") && in.AtEnd()) {
      return ToTime(year, month + 1, day, h, m, s);
    }
  }
  {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT".
    DateReader in(text);
    if (in.OneOf(kLongDays, wday) && in.Literal(", ") && in.Digits(2, day) && in.Literal("-") &&
        in.OneOf(kMonths, month) && in.Literal("-") && in.Digits(2, year) && in.Literal(" ") &&
        in.Time(h, m, s) && in.Literal(" GMT") && in.AtEnd()) {
      // A two-digit year is the latest one with those digits not more than 50 years ahead.
      struct tm now {};
      std::time_t clock = std::time(nullptr);
      ::gmtime_r(&clock, &now);
      const int64_t this_year = now.tm_year + 1900;
      int64_t full = this_year - this_year % 100 + year;
      if (full > this_year + 50) full -= 100;
      return ToTime(full, month + 1, day, h, m, s);
    }
  }
  {
    // asctime: "Sun Nov  6 08:49:37 1994".
    DateReader in(text);
    if (in.OneOf(kShortDays, wday) && in.Literal(" ") && in.OneOf(kMonths, month) &&
        in.Literal(" ") && (in.Literal(" ") ? in.Digits(1, day) : in.Digits(2, day)) &&
        in.Literal(" ") && in.Time(h, m, s) && in.Literal(" ") && in.Digits(4, year) &&
        in.AtEnd()) {
      return ToTime(year, month + 1, day, h, m, s);
    }
  }
  return std::nullopt;
}

void ServeFile(Context& ctx, const std::string& path) {
  // O_NONBLOCK keeps a FIFO at that path from hanging the worker; it is refused below.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return OpenError(ctx, errno);
  auto file = std::make_shared<FileBody>(raw);
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return TextError(ctx, 500, "500 Internal Server Error");
  if (!S_ISREG(st.st_mode)) return TextError(ctx, 404, "404 page not found");
  int flags = ::fcntl(file->fd(), F_GETFL);
  if (flags >= 0) ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK);
  ServeOpenFile(ctx, std::move(file), st, path);
}

void AnswerMissingFile(Context& ctx) {
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.SetHeader("Content-Security-Policy", "sandbox");
  BodylessAnswer(ctx, 404);
}

Handler StaticDirectory(std::string root) {
  return [root = std::move(root)](Context& ctx) { ServeFromDirectory(ctx, root); };
}

}  // namespace tarnwell::web
