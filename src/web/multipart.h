// A streaming multipart/form-data reader: plain fields are kept in memory (bounded), file
// parts go straight to temporary files, so memory stays small whatever the upload's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "web/context.h"

namespace tarnwell::web {

struct FilePart {
  std::string form_name;
  std::string file_name;     // the last path element of the name the client gave
  std::string content_type;  // the part's own Content-Type, as sent; may be empty
  uint64_t size = 0;
  std::string temp_path;  // spooled file in $TMPDIR (else /tmp); removed by ~MultipartForm
};

class MultipartForm : public BodySink {
 public:
  // Limits that keep one form's memory and disk use in check.
  static constexpr size_t kMaxValueBytes = 1 << 20;    // plain fields, names included
  static constexpr size_t kMaxHeaderBytes = 16 << 10;  // one part's header block
  static constexpr size_t kMaxParts = 1000;

  // Nothing unless `content_type` is multipart/form-data with a boundary parameter.
  static std::unique_ptr<MultipartForm> FromContentType(std::string_view content_type);

  explicit MultipartForm(const std::string& boundary);
  MultipartForm(const MultipartForm&) = delete;
  MultipartForm& operator=(const MultipartForm&) = delete;
  ~MultipartForm() override;  // removes every temp file still there

  // Takes the body in chunks of any size. A malformed body is not refused here: the rest is
  // read and dropped (so the connection stays in step) and the form ends up not ok.
  bool Write(std::string_view chunk) override;
  void Finish(bool complete) override;

  // The whole body was read, well-formed, up to its closing delimiter, and every file part
  // was stored. The lookups below find nothing unless the form is ok.
  bool ok() const { return ok_; }
  // A file part could not be spooled (the temp directory full or not writable): the
  // server's failure, not a fault of the form. Its temp files are removed all the same.
  bool spool_failed() const { return spool_failed_; }
  const FilePart* File(std::string_view form_name) const;              // the first of that name
  std::optional<std::string_view> Value(std::string_view name) const;  // the first of that name
  const std::vector<FilePart>& files() const { return files_; }

  // Moves the spooled file of `part` to `dest`: renamed when on the same file system, else
  // copied and removed. `dest` gets the mode that creating it with 0666 (before the umask),
  // or truncating it when it exists, gives. A failure's message begins with "create " when
  // `dest` could not be created and with "copy " when the bytes could not be written there
  // (a partly written `dest` is then left as it is).
  Status MoveFileTo(const FilePart& part, const std::string& dest);

 private:
  enum class State { kPreamble, kHeaders, kBody, kEpilogue, kFailed };
  enum class PartKind { kSkip, kValue, kFile };
  enum class Delimiter { kNeedMore, kNone, kPart, kClose, kMalformed };

  // Parses what the buffer holds, keeping only what cannot be decided yet.
  void Consume();
  // What follows a boundary found at `at` in the buffer; `next` is where the part starts.
  Delimiter Classify(size_t at, size_t& next) const;
  bool HeaderLine(std::string_view line);
  bool StartPart();
  bool PartData(std::string_view data);
  bool EndPart();
  bool Flush();
  void Fail();
  void RemoveTempFiles();

  std::string delimiter_;  // CRLF "--" boundary
  std::string buffer_;
  State state_ = State::kPreamble;
  bool finished_ = false;
  bool ok_ = false;
  bool spool_failed_ = false;

  // The part being read.
  std::vector<HeaderField> headers_;
  size_t header_bytes_ = 0;
  PartKind kind_ = PartKind::kSkip;
  std::string name_;
  std::string value_;
  int fd_ = -1;
  std::string out_;  // file bytes not yet written, so tiny chunks do not cost a write each
  size_t parts_ = 0;

  size_t value_bytes_ = 0;
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<FilePart> files_;
  std::vector<bool> spooled_;  // per file: its temp file is still ours to remove
};

// The body sink of the upload route: a MultipartForm when the request's Content-Type says
// so, else a sink that reads and drops the body so the connection stays in step.
std::unique_ptr<BodySink> MakeUploadSink(const Request& request);

}  // namespace tarnwell::web
