/*
 * Reads a multipart/form-data body as it arrives, holding plain fields in memory and spooling file
 * parts to temporary files. FromContentType checks the header and builds the form; Write then
 * feeds slices into buffer_, and Consume walks through preamble, headers, part data and epilogue,
 * calling HeaderLine, StartPart, PartData and EndPart. Finish must come last: it alone sets ok_ to
 * true, which the lookups depend on. Errors go through Fail, which drops what was gathered and
 * makes further input be ignored. files_ and spooled_ run in parallel, one entry per file part.
 */
#include "web/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/text.h"

namespace tarnwell::web {

namespace {

constexpr size_t kSliceBytes = 64 << 10;  // body bytes handled per step
// Without a cap, an endless run of blanks would stay undecided and pile up in buffer_.
constexpr size_t kMaxPadding = 256;       // blanks allowed after a boundary
constexpr size_t kMaxBoundary = 200;
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Visible ASCII without the separators. The asterisk passes, which lets filename* be read as a
// parameter name.
bool IsTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

std::string ErrorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// A header value of the form `type *( ";" name "=" ( token / quoted-string ) )`. Parameter
// names are lower-cased; quoted values lose their quotes and backslash escapes.
struct HeaderValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;

  // The first match wins. The parser lower-cased the names, so callers must ask in lower case.
  const std::string* Param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return &v;
    }
    return nullptr;
  }
  size_t Count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(params.begin(), params.end(),
                                             [&](const auto& p) { return p.first == name; }));
  }
};

// The first syntax error rejects the whole value, so in name=a b the stray b loses everything. An
// unquoted value may hold characters such as / and =, so boundary=a/b=c is read whole.
std::optional<HeaderValue> ParseHeaderValue(std::string_view text) {
  HeaderValue out;
  size_t semi = text.find(';');
  out.type = AsciiLowered(TrimOws(text.substr(0, semi)));
  if (out.type.empty()) return std::nullopt;
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : text.substr(semi);
  auto skip_blanks = [&] {
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  };
  while (true) {
    skip_blanks();
    if (rest.empty()) break;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    skip_blanks();
    if (rest.empty() || rest.front() == ';') continue;  // an empty parameter
    size_t n = 0;
    while (n < rest.size() && IsTokenChar(rest[n])) ++n;
    if (n == 0) return std::nullopt;
    std::string name = AsciiLowered(rest.substr(0, n));
    rest.remove_prefix(n);
    skip_blanks();
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    skip_blanks();
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      bool closed = false;
      while (!rest.empty()) {
        char c = rest.front();
        rest.remove_prefix(1);
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && !rest.empty()) {
          c = rest.front();
          rest.remove_prefix(1);
        }
        value += c;
      }
      if (!closed) return std::nullopt;
    } else {
      size_t m = 0;
      while (m < rest.size() && rest[m] != ';' && !IsBlank(rest[m]) && rest[m] != '"') ++m;
      if (m == 0) return std::nullopt;
      value = std::string(rest.substr(0, m));
      rest.remove_prefix(m);
    }
    out.params.emplace_back(std::move(name), std::move(value));
  }
  return out;
}
// An extended parameter value, charset'language'percent-encoded, as UTF-8; nothing when
// malformed or in a charset we cannot convert.
std::optional<std::string> DecodeExtendedValue(std::string_view v) {
  // Example: iso-8859-1''%E9 gives the bytes C3 A9. The language between the quotes is skipped,
  // and in the other two charsets the decoded bytes are passed on as they are.
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string charset = AsciiLowered(v.substr(0, q1));
  const bool latin1 = charset == "iso-8859-1";
  if (!latin1 && charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  std::string out;
  std::string_view enc = v.substr(q2 + 1);
  for (size_t i = 0; i < enc.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(enc[i]);
    if (c == '%') {
      if (i + 2 >= enc.size()) return std::nullopt;
      int hi = HexDigitValue(enc[i + 1]);
      int lo = HexDigitValue(enc[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<unsigned char>(hi * 16 + lo);
      i += 2;
    }
    // ISO-8859-1 codes equal Unicode code points, so each one from 0x80 up takes exactly two UTF-8
    // bytes.
    if (latin1 && c >= 0x80) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The client's file name without its directories: the text after the last "/", or the
// last non-empty element when the name ends in slashes.
std::string LastPathElement(std::string_view name) {
  // "a/b//" gives "b", and a name made up of slashes gives an empty string.
  size_t end = name.size();
  while (end > 0 && name[end - 1] == '/') --end;
  if (end == 0) return {};
  std::string_view trimmed = name.substr(0, end);
  size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

// write() may take fewer bytes than asked, so the rest is tried again. On false, errno still holds
// the reason, which MoveFileTo reads.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

class DiscardSink : public BodySink {
 public:
  bool Write(std::string_view) override { return true; }
  void Finish(bool) override {}
};

}  // namespace

std::unique_ptr<MultipartForm> MultipartForm::FromContentType(std::string_view content_type) {
  auto parsed = ParseHeaderValue(content_type);
  if (!parsed || parsed->type != "multipart/form-data") return nullptr;
  // Two boundaries make the body ambiguous; refuse rather than guess.
  if (parsed->Count("boundary") != 1) return nullptr;
  const std::string& boundary = *parsed->Param("boundary");
  // The length limit also bounds the tail that Consume holds back between steps.
  if (boundary.empty() || boundary.size() > kMaxBoundary) return nullptr;
  for (char c : boundary) {
    if (c == '\r' || c == '\n' || c == '\0') return nullptr;
  }
  return std::make_unique<MultipartForm>(boundary);
}

// delimiter_ includes the line break before the dashes, so that break is not handed on as part
// data.
MultipartForm::MultipartForm(const std::string& boundary)
    : delimiter_("\r\n--" + boundary),
      // A line break before the body lets the first delimiter sit at its very start.
      buffer_("\r\n") {}

MultipartForm::~MultipartForm() {
  // Still open when the form is destroyed in the middle of a file part, without Finish.
  if (fd_ >= 0) ::close(fd_);
  RemoveTempFiles();
}

// Slicing bounds how far buffer_ grows per step: a 150 KiB chunk goes in as 64, 64 and 22 KiB,
// each consumed before the next is added.
bool MultipartForm::Write(std::string_view chunk) {
  while (!chunk.empty() &&
         (state_ == State::kPreamble || state_ == State::kHeaders || state_ == State::kBody)) {
    std::string_view slice = chunk.substr(0, kSliceBytes);
    buffer_.append(slice);
    chunk.remove_prefix(slice.size());
    Consume();
  }
  return true;
}

// The first call decides and later ones change nothing. Even a complete body fails when its
// closing delimiter was not seen.
void MultipartForm::Finish(bool complete) {
  if (finished_) return;
  finished_ = true;
  if (complete && state_ == State::kEpilogue) {
    ok_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
  } else {
    Fail();
  }
}

// The pointer is into files_, and MoveFileTo needs exactly such an element, not a copy.
const FilePart* MultipartForm::File(std::string_view form_name) const {
  if (!ok_) return nullptr;
  for (const auto& f : files_) {
    if (f.form_name == form_name) return &f;
  }
  return nullptr;
}

std::optional<std::string_view> MultipartForm::Value(std::string_view name) const {
  if (!ok_) return std::nullopt;
  for (const auto& [k, v] : values_) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

// Two dashes close the body; optional blanks and a line end begin a part; other text means the
// match was plain data, as when boundary ab is found in --abc. While the deciding byte is not in
// the buffer yet, the answer is kNeedMore and the question must be asked again. `next` is set for
// kPart alone.
MultipartForm::Delimiter MultipartForm::Classify(size_t at, size_t& next) const {
  const size_t size = buffer_.size();
  size_t q = at + delimiter_.size();
  if (q >= size) return Delimiter::kNeedMore;
  char c = buffer_[q];
  if (c == '-') {
    if (q + 1 >= size) return Delimiter::kNeedMore;
    return buffer_[q + 1] == '-' ? Delimiter::kClose : Delimiter::kNone;
  }
  if (c != '\r' && !IsBlank(c)) return Delimiter::kNone;
  size_t i = q;
  while (i < size && IsBlank(buffer_[i])) {
    if (++i - q > kMaxPadding) return Delimiter::kMalformed;
  }
  if (i >= size) return Delimiter::kNeedMore;
  // Once a blank or CR has followed the boundary, anything but a line end is an error rather than
  // data.
  if (buffer_[i] != '\r') return Delimiter::kMalformed;
  if (i + 1 >= size) return Delimiter::kNeedMore;
  if (buffer_[i + 1] != '\n') return Delimiter::kMalformed;
  next = i + 2;
  return Delimiter::kPart;
}

// Each pass handles one header line or one delimiter. Views passed to HeaderLine and PartData
// point into buffer_, so Fail leaves it alone and it is trimmed or emptied at the end here.
void MultipartForm::Consume() {
  size_t pos = 0;  // what lies before is handled
  while (state_ == State::kPreamble || state_ == State::kHeaders || state_ == State::kBody) {
    if (state_ == State::kHeaders) {
      size_t eol = buffer_.find("\r\n", pos);
      if (eol == std::string::npos) {
        // header_bytes_ holds the finished lines; adding the unfinished one stops a header without
        // a line end from growing past the limit.
        if (header_bytes_ + (buffer_.size() - pos) > kMaxHeaderBytes) Fail();
        break;
      }
      std::string_view line(buffer_.data() + pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) {
        // On failure StartPart has already set kFailed, which must not be overwritten.
        if (StartPart()) state_ = State::kBody;
      } else if (!HeaderLine(line)) {
        Fail();
      }
      continue;
    }

    // Preamble or part data: find the next delimiter.
    size_t from = pos;
    size_t at = std::string::npos;
    size_t next = 0;
    Delimiter kind = Delimiter::kNone;
    while (true) {
      at = buffer_.find(delimiter_, from);
      if (at == std::string::npos) break;
      kind = Classify(at, next);
      // In the preamble a line that only looks like a delimiter is more preamble.
      if (kind == Delimiter::kMalformed && state_ == State::kPreamble) kind = Delimiter::kNone;
      if (kind != Delimiter::kNone) break;
      // A false match is passed over while pos stays put, so its bytes still go out as data.
      from = at + 1;
    }
    if (at == std::string::npos) {
      // Everything but a tail that may begin a delimiter is data.
      size_t keep = std::min(buffer_.size() - pos, delimiter_.size() - 1);
      size_t end = buffer_.size() - keep;
      if (state_ == State::kBody) PartData(std::string_view(buffer_.data() + pos, end - pos));
      pos = end;
      break;
    }
    // Bytes before the delimiter are data whatever follows it, so they can go out even while its
    // kind is undecided.
    if (state_ == State::kBody) {
      PartData(std::string_view(buffer_.data() + pos, at - pos));
      if (state_ == State::kFailed) break;
    }
    // An undecided delimiter then stands first in the buffer at the next call, and no data is
    // handed over twice.
    pos = at;
    if (kind == Delimiter::kNeedMore) break;
    if (kind == Delimiter::kMalformed) {
      Fail();
      break;
    }
    if (state_ == State::kBody && !EndPart()) break;
    if (kind == Delimiter::kClose) {
      state_ = State::kEpilogue;
      break;
    }
    state_ = State::kHeaders;
    headers_.clear();
    header_bytes_ = 0;
    pos = next;
  }
  // These states parse nothing more, so the memory is released.
  if (state_ == State::kFailed || state_ == State::kEpilogue) {
    buffer_.clear();
    buffer_.shrink_to_fit();
  } else {
    buffer_.erase(0, pos);
  }
}

// The caller handles empty lines, so line.front() exists here. The two extra bytes are the line
// end.
bool MultipartForm::HeaderLine(std::string_view line) {
  header_bytes_ += line.size() + 2;
  if (header_bytes_ > kMaxHeaderBytes) return false;
  if (line.find('\0') != std::string_view::npos) return false;
  if (IsBlank(line.front())) {
    // A folded line continues the previous header.
    if (headers_.empty()) return false;
    headers_.back().value += ' ';
    headers_.back().value += TrimOws(line);
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view name = line.substr(0, colon);
  for (char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  headers_.push_back({std::string(name), std::string(TrimOws(line.substr(colon + 1)))});
  return true;
}

// Picks from the headers what happens to the coming data. True with kSkip is normal: the part is
// read past and the form stays valid. False means that Fail has run.
bool MultipartForm::StartPart() {
  kind_ = PartKind::kSkip;
  // Skipped parts count too; part 1001 fails the form.
  if (++parts_ > kMaxParts) {
    Fail();
    return false;
  }
  const HeaderField* disposition = nullptr;
  const HeaderField* type = nullptr;
  for (const auto& h : headers_) {
    if (disposition == nullptr && HeaderNameEquals(h.name, "Content-Disposition")) disposition = &h;
    if (type == nullptr && HeaderNameEquals(h.name, "Content-Type")) type = &h;
  }
  if (disposition == nullptr) return true;
  auto parsed = ParseHeaderValue(disposition->value);
  if (!parsed) {
    Fail();
    return false;
  }
  const std::string* name = parsed->Param("name");
  if (parsed->type != "form-data" || name == nullptr || name->empty()) return true;

  std::optional<std::string> file_name;
  if (const std::string* extended = parsed->Param("filename*")) {
    // The extended name is preferred; when it cannot be decoded, the plain one is tried.
    file_name = DecodeExtendedValue(*extended);
  }
  if (!file_name) {
    if (const std::string* plain = parsed->Param("filename")) file_name = *plain;
  }
  // An empty file name is what a browser sends for a file input left empty: no file.
  if (!file_name || file_name->empty()) {
    // Names count as well, so many fields with empty values still reach the limit.
    value_bytes_ += name->size();
    if (value_bytes_ > kMaxValueBytes) {
      Fail();
      return false;
    }
    kind_ = PartKind::kValue;
    name_ = *name;
    value_.clear();
    return true;
  }

  std::string path = TempDirectory() + "/tarnwell-upload-XXXXXX";
  // mkostemp replaces the X characters inside path, so path is stored after this call.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    spool_failed_ = true;
    Fail();
    return false;
  }
  FilePart part;
  part.form_name = *name;
  part.file_name = LastPathElement(*file_name);
  part.content_type = type != nullptr ? type->value : std::string();
  part.temp_path = std::move(path);
  files_.push_back(std::move(part));
  // Must grow together with files_, since RemoveTempFiles uses one index for both.
  spooled_.push_back(true);
  fd_ = fd;
  out_.clear();
  kind_ = PartKind::kFile;
  return true;
}

bool MultipartForm::Flush() {
  if (out_.empty()) return true;
  bool written = WriteAll(fd_, out_);
  out_.clear();
  return written;
}

bool MultipartForm::PartData(std::string_view data) {
  if (data.empty()) return true;
  switch (kind_) {
    case PartKind::kSkip:
      return true;
    case PartKind::kValue:
      value_bytes_ += data.size();
      if (value_bytes_ > kMaxValueBytes) {
        Fail();
        return false;
      }
      value_.append(data);
      return true;
    case PartKind::kFile:
      files_.back().size += data.size();
      out_.append(data);
      // Pieces of 100 bytes are gathered until the 656th brings out_ to 65600 bytes, then written
      // together.
      if (out_.size() >= kSliceBytes && !Flush()) {
        spool_failed_ = true;
        Fail();
        return false;
      }
      return true;
  }
  return true;
}

bool MultipartForm::EndPart() {
  if (kind_ == PartKind::kFile) {
    bool stored = Flush();
    // A failed close can be the first news of a failed write (full disk, quota).
    if (::close(fd_) != 0) stored = false;
    // Reset even when close() failed: the number may already belong to another file, and Fail
    // would close it again.
    fd_ = -1;
    if (!stored) {
      spool_failed_ = true;
      Fail();
      return false;
    }
  } else if (kind_ == PartKind::kValue) {
    values_.emplace_back(std::move(name_), std::move(value_));
    name_.clear();
    value_.clear();
  }
  kind_ = PartKind::kSkip;
  return true;
}

// Can run more than once, as when Finish follows an earlier failure. spool_failed_ is left alone
// so that the cause can still be asked for.
void MultipartForm::Fail() {
  state_ = State::kFailed;
  ok_ = false;
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Needs the paths in files_, so it has to run before the lists are cleared.
  RemoveTempFiles();
  files_.clear();
  spooled_.clear();
  values_.clear();
  value_.clear();
  out_.clear();
  out_.shrink_to_fit();
}

void MultipartForm::RemoveTempFiles() {
  for (size_t i = 0; i < files_.size(); ++i) {
    if (spooled_[i]) {
      ::unlink(files_[i].temp_path.c_str());
      spooled_[i] = false;
    }
  }
}

// The part is recognised by its address, so it must be an element of files(). Success clears its
// spooled_ entry, and a second move of the same file is refused.
Status MultipartForm::MoveFileTo(const FilePart& part, const std::string& dest) {
  size_t index = files_.size();
  for (size_t i = 0; i < files_.size(); ++i) {
    if (&files_[i] == &part) index = i;
  }
  if (index == files_.size() || !spooled_[index]) {
    return Status::Error("copy " + dest + ": the uploaded file is no longer there");
  }
  const std::string& temp = files_[index].temp_path;

  // Creating `dest` first gives it the mode a new (or truncated) file gets; a rename then
  // carries that mode over from the temp file, which mkstemp made private.
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) return Status::Error("create " + dest + ": " + ErrorText(errno));
  struct stat dest_st {};
  struct stat temp_st {};
  // With a umask of 022 a new dest has mode 0644. The temp file gets that mode before the rename,
  // so dest does not show up with the private one. If a step fails, the copy below takes over.
  if (::fstat(out, &dest_st) == 0 && ::stat(temp.c_str(), &temp_st) == 0 &&
      dest_st.st_dev == temp_st.st_dev && ::chmod(temp.c_str(), dest_st.st_mode & 07777) == 0 &&
      ::rename(temp.c_str(), dest.c_str()) == 0) {
    ::close(out);
    spooled_[index] = false;
    return Status::Ok();
  }

  // Another file system (or a rename refused): copy the bytes.
  int in = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    // Saved because close() may change errno.
    int error = errno;
    ::close(out);
    return Status::Error("copy " + dest + ": " + ErrorText(error));
  }
  std::string buffer(kSliceBytes, '\0');
  int error = 0;
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      error = errno;
      break;
    }
  }
  ::close(in);
  // close() can report a late write error; an earlier error is kept as the cause.
  if (::close(out) != 0 && error == 0) error = errno;
  // On failure the temp file keeps its spooled_ entry, so the move can be tried again or the
  // destructor removes it.
  if (error != 0) return Status::Error("copy " + dest + ": " + ErrorText(error));
  ::unlink(temp.c_str());
  spooled_[index] = false;
  return Status::Ok();
}

// The first Content-Type header settles it; later ones are not looked at, even if the first is
// unsuitable.
std::unique_ptr<BodySink> MakeUploadSink(const Request& request) {
  for (const auto& h : request.headers) {
    if (HeaderNameEquals(h.name, "Content-Type")) {
      if (auto form = MultipartForm::FromContentType(h.value)) return form;
      break;
    }
  }
  return std::make_unique<DiscardSink>();
}

}  // namespace tarnwell::web
