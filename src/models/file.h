// The uploaded file record and its rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "models/task.h"

namespace tarnwell::models {

struct FileUpload {
  uint64_t ID = 0;
  Time CreatedAt;
  Time UpdatedAt;
  std::optional<Time> DeletedAt;

  std::string FileName;
  std::string OriginalName;
  std::string FilePath;
  int64_t FileSize = 0;
  std::string MimeType;
  std::string Description;
  uint64_t UploadedByID = 0;
  std::optional<uint64_t> ProjectID;
  std::optional<uint64_t> TaskID;

  User UploadedBy;                         // uploaded_by_id
  std::optional<models::Project> Project;  // project_id
  std::optional<models::Task> Task;        // task_id

  // From the last "." of OriginalName to its end ("" when there is none).
  std::string GetFileExtension() const;
  bool IsImage() const;
  bool IsDocument() const;
  // "512 B", "1.5 KB", ... "8.0 EB".
  std::string FormatFileSize() const;
};

void WriteJson(json::JsonWriter& w, const FileUpload& file);

}  // namespace tarnwell::models
