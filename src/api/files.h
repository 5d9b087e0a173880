// Files of a project: upload, list, download, delete.
#pragma once

#include <cstdint>

#include "web/context.h"

namespace tarnwell::api {

// The largest file part accepted.
inline constexpr uint64_t kMaxUploadBytes = 10 * 1024 * 1024;

void UploadFile(web::Context& c);
// The answer to an upload over kMaxUploadBytes (also the upload route's answer to a body
// over its limit, which is never read).
void AnswerFileTooLarge(web::Context& c);
void GetFiles(web::Context& c);
void DownloadFile(web::Context& c);
void DeleteFile(web::Context& c);

// Before the /uploads/* file server: with a remote upload store, brings the named file into
// the local cache (or drops a cached file that the store no longer has).
web::Handler UploadsFromStore();

}  // namespace tarnwell::api
