// Files of a project: upload, list, download, delete.
#pragma once

#include <cstdint>

#include "web/context.h"

namespace tarnwell::api {

// The largest file part accepted.
inline constexpr uint64_t kMaxUploadBytes = 10 * 1024 * 1024;

void UploadFile(web::Context& c);
void GetFiles(web::Context& c);
void DownloadFile(web::Context& c);
void DeleteFile(web::Context& c);

// Before the /uploads/* file server: with a remote upload store, brings the named file into
// the local cache (or drops a cached file that the store no longer has).
web::Handler UploadsFromStore();

}  // namespace tarnwell::api
