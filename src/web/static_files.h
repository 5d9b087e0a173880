// The standard file-serving routine (content type, Last-Modified, conditional requests, byte
// ranges, the body streamed from disk) and the handler of the static uploads route.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace tarnwell::web {

// Serves the file at `path` (a file-system path) for the request in ctx. A Content-Type
// already set on the answer is kept. Failures to open answer a short plain-text status
// (404, 403 or 500); a directory counts as not found.
void ServeFile(Context& ctx, const std::string& path);

// The handler of GET/HEAD /uploads/*filepath: serves the files below `root`. The path is
// cleaned and resolved without following symbolic links, so nothing outside `root` is ever
// reached; a miss answers 404 with an empty body, a directory the empty directory page.
Handler StaticDirectory(std::string root);

// The answer StaticDirectory gives a file that is not there: 404, empty body, its headers.
// A guard in front of it answers the same, so a refusal tells nothing a miss does not.
void AnswerMissingFile(Context& ctx);

// The content type of a file-name extension (dot included, any case), or "" when unknown.
// Built-in web types first, then /etc/mime.types; text types carry "; charset=utf-8".
std::string_view ContentTypeForExtension(std::string_view ext);

// The content type of a file from its first bytes (up to 512 are looked at), by the
// WHATWG MIME sniffing rules for resources of unknown type.
std::string SniffContentType(std::string_view first_bytes);

// IMF-fixdate, as in "Tue, 22 Dec 2026 04:03:31 GMT".
std::string FormatHttpDate(std::time_t t);

// Reads the three HTTP date forms: IMF-fixdate, RFC 850 and asctime. Nothing when invalid.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace tarnwell::web
