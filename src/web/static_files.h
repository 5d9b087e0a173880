// The answer with a file from disk: its content type (set by the caller, else by extension,
// else sniffed), Last-Modified, the preconditions, byte ranges, and the body streamed from
// the open descriptor. The pieces each have a unit of their own (mime_types,
// content_sniffing, http_date, conditional_requests, byte_ranges); the uploads route that
// serves a directory through it is static_directory.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

// Serves the file at `path` (a file-system path) for the request in ctx. A Content-Type
// already set on the answer is kept. Failures to open answer a short plain-text status
// (404, 403 or 500); a directory counts as not found.
void ServeFile(Context& ctx, const std::string& path);

// Serves an open regular file described by `st`; `name` gives the extension for the
// content type.
void ServeOpenFile(Context& ctx, std::shared_ptr<FileBody> file, const struct stat& st,
                   std::string_view name);

// A status without a body (304, 404, 412, 416): nothing of the file is sent.
void BodylessAnswer(Context& ctx, int status);

// Drops every value of a header from the answer.
void RemoveHeader(Response& response, std::string_view name);

}  // namespace tarnwell::web
