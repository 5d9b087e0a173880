// Content types by file-name extension: a built-in table of the web's types, then the
// system's /etc/mime.types, read once on first use.
#pragma once

#include <string_view>

namespace tarnwell::web {

// The content type of a file-name extension (dot included, any case), or "" when unknown.
// Built-in web types first, then /etc/mime.types; text types carry "; charset=utf-8".
std::string_view ContentTypeForExtension(std::string_view ext);

// The extension of the last element of a path, dot included ("a.tar.gz" -> ".gz"); ""
// when that element has no dot.
std::string_view ExtensionOf(std::string_view path);

}  // namespace tarnwell::web
