// Records written straight into the store by the tests. Each inserts a live record, fails
// the test if the insert fails, and returns the record with its new id.
#pragma once

#include <cstdint>
#include <string>

#include "models/store.h"

namespace tarnwell::testing {

// A bcrypt hash of "password123" (cost 10), so no test pays for hashing.
inline constexpr char kTestPasswordHash[] =
    "$2a$10$abcdefghijklmnopqrstuu0SYq8twpcthS10uxQ26rv0s3Obj8Ufu";

models::User InsertUser(const std::string& email, const std::string& role = "member",
                        const std::string& password_hash = kTestPasswordHash);
// The owner needs no membership row to get into the project.
models::Project InsertProject(const std::string& name, uint64_t owner_id);
models::ProjectMember InsertMember(uint64_t project_id, uint64_t user_id,
                                   const std::string& role = "member");
// `created_at` in Unix seconds; 0 leaves the store's own stamp.
models::Task InsertTask(const std::string& title, uint64_t project_id, uint64_t created_by_id,
                        int64_t position = 0, int64_t created_at = 0);
// The record of an uploaded text file of the project (nothing is written to disk): stored
// and originally named `name`, at uploads/`name`, `size` bytes of text/plain.
models::FileUpload InsertFile(const std::string& name, int64_t size, uint64_t project_id,
                              uint64_t uploaded_by_id);

}  // namespace tarnwell::testing
