/*
 * Builds model records from a few arguments and fixed filler values, and inserts them directly
 * through the store. Each builder fills its record, passes it to one shared insert helper that
 * reports a refusal as a test failure, and returns the record by value.
 */
#include "support/records.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tarnwell::testing {

namespace {

// Inserts `record`, failing the test with `what` when the store refuses it.
template <class T>
void InsertOrFail(T& record, std::string_view what) {
  // Takes the record by reference so that what the insert writes into it reaches the caller.
  // EXPECT does not stop the test: after a refusal the caller still gets its record back.
  auto status = models::Insert(record);
  EXPECT_TRUE(status.ok()) << "insert " << what << ": " << status.message();
}

}  // namespace

models::User InsertUser(const std::string& email, const std::string& role,
                        const std::string& password_hash) {
  models::User user;
  user.Email = email;
  // Stored as given, with no hashing here, so callers must pass a hash and not a plain password.
  user.Password = password_hash;
  user.FirstName = "Test";
  user.LastName = "User";
  user.Role = role;
  InsertOrFail(user, "user " + email);
  return user;
}

models::Project InsertProject(const std::string& name, uint64_t owner_id) {
  models::Project project;
  project.Name = name;
  project.OwnerID = owner_id;
  InsertOrFail(project, "project " + name);
  return project;
}

models::ProjectMember InsertMember(uint64_t project_id, uint64_t user_id, const std::string& role) {
  models::ProjectMember member;
  member.ProjectID = project_id;
  member.UserID = user_id;
  member.Role = role;
  InsertOrFail(member, "member");
  return member;
}

models::Task InsertTask(const std::string& title, uint64_t project_id, uint64_t created_by_id,
                        int64_t position, int64_t created_at) {
  models::Task task;
  task.Title = title;
  task.Position = position;
  task.ProjectID = project_id;
  task.CreatedByID = created_by_id;
  // Set before the insert; because 0 means "not given", the Unix epoch itself cannot be requested.
  if (created_at != 0) task.CreatedAt.unix_seconds = created_at;
  InsertOrFail(task, "task " + title);
  return task;
}

models::FileUpload InsertFile(const std::string& name, int64_t size, uint64_t project_id,
                              uint64_t uploaded_by_id) {
  models::FileUpload file;
  file.FileName = name;
  file.OriginalName = name;
  file.FilePath = "uploads/" + name;
  file.FileSize = size;
  file.MimeType = "text/plain";
  file.UploadedByID = uploaded_by_id;
  file.ProjectID = project_id;
  InsertOrFail(file, "file " + name);
  return file;
}

}  // namespace tarnwell::testing
