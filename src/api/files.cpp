#include "api/files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/guards.h"
#include "api/lists.h"
#include "api/preloads.h"
#include "api/response.h"
#include "api/support.h"
#include "base/logger.h"
#include "json/log_line.h"
#include "models/store.h"
#include "storage/upload_store.h"
#include "web/multipart.h"
#include "web/static_files.h"

namespace tarnwell::api {

namespace {

constexpr const char* kUploadDir = "uploads";

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

// Creates `path` and any missing parent with mode 0755 (before the umask); an existing
// directory is fine, anything else in the way is a failure.
bool MakeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(path.substr(0, slash))) return false;
  }
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // Someone else may have made it meanwhile.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The client's name goes into a header unquoted; a control character there could end the
// header or start another, so each one becomes "_".
std::string HeaderSafe(std::string_view name) {
  std::string out(name);
  for (char& ch : out) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7f) ch = '_';
  }
  return out;
}

// The uploaded form belongs to the request; dropping it as soon as the handler is done
// removes its spooled temp files before the answer goes out, whatever way the handler ends.
class ReleaseBodyOnExit {
 public:
  explicit ReleaseBodyOnExit(web::Context& c) : c_(c) {}
  ~ReleaseBodyOnExit() { c_.request().sink.reset(); }
  ReleaseBodyOnExit(const ReleaseBodyOnExit&) = delete;
  ReleaseBodyOnExit& operator=(const ReleaseBodyOnExit&) = delete;

 private:
  web::Context& c_;
};

// The file of the path's file_id within the admitted project. Answers the failure itself
// and returns nothing when there is none.
[[nodiscard]] std::optional<models::FileUpload> LookupFile(web::Context& c) {
  const models::Project* project = RequireProject(c);
  if (project == nullptr) return std::nullopt;
  const std::string_view file_id = c.Param("file_id");
  if (file_id.empty()) {
    ErrorResponse(c, 400, "File ID required");
    return std::nullopt;
  }
  models::FileUpload file;
  Status s = models::First(file, "id = ? AND project_id = ?",
                           {models::Value(std::string(file_id)), models::Value(project->ID)});
  if (!s.ok()) {
    LookupFailed(c, s, 404, "File not found");
    return std::nullopt;
  }
  return file;
}

}  // namespace

void AnswerFileTooLarge(web::Context& c) {
  ErrorResponse(c, 400, "File size too large (max 10MB)");
}

void UploadFile(web::Context& c) {
  ReleaseBodyOnExit release(c);
  models::User* user = RequireUser(c);
  if (user == nullptr) return;
  models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  auto* form = dynamic_cast<web::MultipartForm*>(c.body_sink());
  const bool form_ok = form != nullptr && form->ok();

  std::optional<uint64_t> task_id;
  if (form_ok) {
    if (auto value = form->Value("task_id")) task_id = ParseRequestID(*value);
  }

  // A file that could not be spooled is the server's failure, answered as the other disk
  // failures of an upload (its temp file is already gone).
  if (form != nullptr && form->spool_failed()) return ErrorResponse(c, 500, "Failed to save file");
  const web::FilePart* part = form_ok ? form->File("file") : nullptr;
  if (part == nullptr) return ErrorResponse(c, 400, "No file provided");
  if (part->size > kMaxUploadBytes) return AnswerFileTooLarge(c);

  models::FileUpload record;
  record.OriginalName = part->file_name;
  record.FileName = NewUUID() + record.GetFileExtension();
  record.FilePath = std::string(kUploadDir) + "/" + record.FileName;

  if (!MakeDirectories(kUploadDir)) {
    return ErrorResponse(c, 500, "Failed to create upload directory");
  }
  if (Status moved = form->MoveFileTo(*part, record.FilePath); !moved.ok()) {
    if (moved.message().starts_with("create "))
      return ErrorResponse(c, 500, "Failed to create file");
    // No half-written file stays behind without a record.
    ::unlink(record.FilePath.c_str());
    return ErrorResponse(c, 500, "Failed to save file");
  }
  // With a remote store the file goes there now; the local copy stays as the cache.
  if (Status stored = storage::Uploads().Put(record.FileName, record.FilePath); !stored.ok()) {
    WriteStdout("Failed to store file: " + stored.message() + "\n");
    ::unlink(record.FilePath.c_str());
    return ErrorResponse(c, 500, "Failed to save file");
  }

  record.FileSize = static_cast<int64_t>(part->size);
  record.MimeType = part->content_type.empty() ? "application/octet-stream" : part->content_type;
  record.Description = "";
  record.UploadedByID = user->ID;
  record.ProjectID = project->ID;
  record.TaskID = task_id;
  if (!models::Insert(record).ok()) {
    if (storage::Uploads().remote()) {
      (void)storage::Uploads().Remove(record.FileName, record.FilePath);
    }
    ::unlink(record.FilePath.c_str());
    return ErrorResponse(c, 500, "Failed to save file record");
  }

  ReadBack(record, preload::kFile);
  SuccessResponse(c, 201, "File uploaded successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, record); });
}

void GetFiles(web::Context& c) {
  models::Project* project = RequireProject(c);
  if (project == nullptr) return;

  PageRequest page;
  if (!ReadPage(c, page)) return;
  // Today's order; it also breaks the ties of every sort key, the id last.
  std::string order = "created_at DESC";
  static const std::vector<SortKey> kSortKeys = [] {
    const std::string created = models::InstantOrder("created_at");
    return std::vector<SortKey>{
        {"created_at", created + " ASC", created + " DESC"},
        {"original_name", "LOWER(original_name) ASC, original_name ASC",
         "LOWER(original_name) DESC, original_name DESC"},
        {"file_size", "file_size ASC", "file_size DESC"},
    };
  }();
  if (!ReadSort(c, kSortKeys, "created_at DESC, id DESC", order)) return;
  if (page.paged && order == "created_at DESC") order = "created_at DESC, id DESC";
  models::Where where;
  where.And("project_id = ?", {models::Value(project->ID)});
  std::optional<std::optional<uint64_t>> task;
  if (!ReadId(c, "task_id", true, task)) return;
  if (task) {
    if (*task) {
      where.And("task_id = ?", {models::Value(**task)});
    } else {
      where.And("task_id IS NULL");
    }
  }

  std::vector<models::FileUpload> files;
  uint64_t total = 0;
  Status st = Status::Ok();
  if (page.paged) {
    st = models::Count<models::FileUpload>(total, where.sql(), where.values());
    if (st.ok()) {
      st = models::FindPage(files, where.sql(), where.values(), order, page.per_page, page.offset(),
                            {"UploadedBy", "Project", "Task"});
    }
  } else {
    st = models::FindAll(files, where.sql(), where.values(), order,
                         {"UploadedBy", "Project", "Task"});
  }
  if (!st.ok()) return ErrorResponse(c, 500, "Failed to fetch files");
  if (page.paged) WritePageHeaders(c, page, total);
  SuccessResponse(c, 200, "Files retrieved successfully",
                  [&](json::JsonWriter& w) { models::WriteJson(w, files); });
}

void DownloadFile(web::Context& c) {
  std::optional<models::FileUpload> file = LookupFile(c);
  if (!file) return;
  const Status fetched = storage::Uploads().Fetch(file->FileName, file->FilePath);
  if (fetched.not_found()) return ErrorResponse(c, 404, "File not found on disk");
  // The store out of reach: the cached copy, if any, is served.
  if (!fetched.ok()) WriteStdout("Failed to fetch file: " + fetched.message() + "\n");
  c.SetHeader("Content-Description", "File Transfer");
  c.SetHeader("Content-Transfer-Encoding", "binary");
  c.SetHeader("Content-Disposition", "attachment; filename=" + HeaderSafe(file->OriginalName));
  c.SetHeader("Content-Type", "application/octet-stream");
  web::ServeFile(c, file->FilePath);
}

void DeleteFile(web::Context& c) {
  std::optional<models::FileUpload> file = LookupFile(c);
  if (!file) return;
  if (Status removed = storage::Uploads().Remove(file->FileName, file->FilePath); !removed.ok()) {
    const char* what = storage::Uploads().remote() ? "Failed to delete file from the upload store"
                                                   : "Failed to delete file from disk";
    WriteStdout(JsonLogs() ? json::LogObject("error", what).Str("error", removed.message()).Line()
                           : std::string(what) + ": " + removed.message() + "\n");
  }
  if (!models::SoftDelete(*file).ok()) return ErrorResponse(c, 500, "Failed to delete file record");
  SuccessResponse(c, 200, "File deleted successfully");
}

web::Handler UploadsFromStore() {
  return [](web::Context& c) {
    if (storage::Uploads().remote()) {
      // Stored names are one plain path segment; anything else is left to the file server.
      std::string_view name = c.Param("filepath");
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      const bool plain = !name.empty() && name.front() != '.' &&
                         name.find_first_of("/\\") == std::string_view::npos;
      if (plain) {
        const std::string path = std::string(kUploadDir) + "/" + std::string(name);
        const Status fetched = storage::Uploads().Fetch(std::string(name), path);
        if (!fetched.ok() && !fetched.not_found()) {
          WriteStdout("Failed to fetch file: " + fetched.message() + "\n");
        }
      }
    }
    c.Next();
  };
}

}  // namespace tarnwell::api
