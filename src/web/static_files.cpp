/*
 * Builds the answer for an open regular file in a fixed order: Last-Modified, preconditions,
 * content type, ranges, then the list of parts to send. A step that settles the answer early
 * leaves through BodylessAnswer or TextError, which detach any file and mark the answer written.
 * ServeFile opens and checks a path first, while callers that already hold a descriptor start at
 * ServeOpenFile. The content is not copied into the body; the FileBody carries the descriptor and
 * the spans to stream.
 */
#include "web/static_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "web/byte_ranges.h"
#include "web/conditional_requests.h"
#include "web/content_sniffing.h"
#include "web/http_date.h"
#include "web/mime_types.h"

namespace tarnwell::web {

namespace {

// Gives the first match as a view into the header list, so it must be copied before that list
// changes.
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

// Takes the errno of a failed open. ENOTDIR means a file stands where the path needs a directory,
// which counts as not found; errors not named here, such as running out of descriptors, answer
// 500.
void OpenError(Context& ctx, int error) {
  if (error == ENOENT || error == ENOTDIR) {
    TextError(ctx, 404, "404 page not found");
  } else if (error == EACCES || error == EPERM) {
    TextError(ctx, 403, "403 Forbidden");
  } else {
    TextError(ctx, 500, "500 Internal Server Error");
  }
}

}  // namespace

void RemoveHeader(Response& response, std::string_view name) {
  auto& hs = response.headers;
  // remove_if only moves the kept headers forward; erase then cuts off the leftover tail, so
  // repeated headers go too.
  hs.erase(std::remove_if(hs.begin(), hs.end(),
                          [&](const HeaderField& h) { return HeaderNameEquals(h.name, name); }),
           hs.end());
}

// Leaves the other headers alone: a 304 keeps its Last-Modified and a 416 its Content-Range, both
// set before the call.
void BodylessAnswer(Context& ctx, int status) {
  Response& r = ctx.response();
  RemoveHeader(r, "Content-Type");
  RemoveHeader(r, "Content-Length");
  r.status = status;
  r.body.clear();
  r.file.reset();
  r.written = true;
}

void ServeOpenFile(Context& ctx, std::shared_ptr<FileBody> file, const struct stat& st,
                   std::string_view name) {
  Response& r = ctx.response();
  // The lengths and ranges below all come from this one size, so they agree with each other even
  // if the file grows meanwhile.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::time_t mtime = st.st_mtime;
  const std::string_view method = ctx.Method();

  // Set before the preconditions so that a 304 carries it as well. A time of zero or less sends no
  // date.
  if (mtime > 0) ctx.SetHeader("Last-Modified", FormatHttpDate(mtime));

  const RequestConditions conditions = {ctx.Header("If-Match"), ctx.Header("If-Unmodified-Since"),
                                        ctx.Header("If-None-Match"),
                                        ctx.Header("If-Modified-Since")};
  switch (EvaluatePreconditions(method, conditions, mtime)) {
    case Precondition::kFailed:
      return BodylessAnswer(ctx, 412);
    case Precondition::kNotModified:
      return BodylessAnswer(ctx, 304);
    case Precondition::kProceed:
      break;
  }

  std::string content_type;
  if (auto set = ResponseHeader(r, "Content-Type")) {
    content_type = std::string(*set);
  } else {
    content_type = std::string(ContentTypeForExtension(ExtensionOf(name)));
    if (content_type.empty()) {
      char head[kSniffLength];
      ssize_t n;
      // pread leaves the file offset alone, and a signal only repeats the read. An empty file
      // yields n = 0 and is sniffed as empty text.
      do {
        n = ::pread(file->fd(), head, sizeof head, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return TextError(ctx, 500, "500 Internal Server Error");
      content_type = SniffContentType(std::string_view(head, static_cast<size_t>(n)));
    }
    ctx.SetHeader("Content-Type", content_type);
  }

  RangeRequest asked;
  auto range_header = ctx.Header("Range");
  // A HEAD request skips range parsing, and so does a GET whose If-Range no longer matches the
  // file, since pieces of two versions must not be joined by the client.
  if (method == "GET" && range_header && IfRangeHolds(ctx.Header("If-Range"), mtime)) {
    asked = ParseRanges(*range_header, size);
  }
  const std::vector<ByteRange>& ranges = asked.ranges;

  ctx.SetHeader("Accept-Ranges", "bytes");
  r.body.clear();
  r.written = true;

  if (asked.outcome == RangeOutcome::kUnsatisfiable) {
    ctx.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    return BodylessAnswer(ctx, 416);
  }

  std::vector<BodyPart> parts;
  uint64_t length = 0;
  // An empty file gets no part at all and a Content-Length of 0.
  if (asked.outcome == RangeOutcome::kIgnore) {
    r.status = 200;
    length = size;
    if (size > 0) parts.push_back({"", 0, size, true});
  } else if (ranges.size() == 1) {
    r.status = 206;
    length = ranges[0].length;
    ctx.SetHeader("Content-Range", ContentRange(ranges[0], size));
    // For 100 bytes from offset 200 of a 1000-byte file, the part starts at 200 and Content-Length
    // is 100, not 1000.
    parts.push_back({"", ranges[0].start, ranges[0].length, true});
  } else {
    r.status = 206;
    const std::string boundary = RandomBoundary();
    // The parts are built with the file's own content type; only afterwards does the answer's
    // Content-Type become the multipart one, with the same boundary that separates the parts.
    RangedBody body = MultipartByteranges(ranges, size, content_type, boundary);
    parts = std::move(body.parts);
    length = body.length;
    ctx.SetHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  ctx.SetHeader("Content-Length", std::to_string(length));
  // Has to come before the move below, which leaves `file` null.
  file->parts = std::move(parts);
  r.file = std::move(file);
}

void ServeFile(Context& ctx, const std::string& path) {
  // O_NONBLOCK keeps a FIFO at that path from hanging the worker; it is refused below.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // errno is read at once, before another call can overwrite it.
  if (raw < 0) return OpenError(ctx, errno);
  auto file = std::make_shared<FileBody>(raw);
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0) return TextError(ctx, 500, "500 Internal Server Error");
  // Opening a directory read-only succeeds, so directories are turned away here and not by
  // OpenError.
  if (!S_ISREG(st.st_mode)) return TextError(ctx, 404, "404 page not found");
  int flags = ::fcntl(file->fd(), F_GETFL);
  // The flag was needed only for the open; the other status flags are kept.
  if (flags >= 0) ::fcntl(file->fd(), F_SETFL, flags & ~O_NONBLOCK);
  ServeOpenFile(ctx, std::move(file), st, path);
}

}  // namespace tarnwell::web
