/*
 * Maps file extensions to content types and cuts the extension out of a path. The first lookup
 * builds one table, which is then read without locking because nothing changes it. Keys are held
 * in lower case with their dot, and lookups lower-case their argument to match. Returned views
 * point into that table or into the caller's path.
 */
#include "web/mime_types.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"

namespace tarnwell::web {

namespace {

using TypeTable = std::unordered_map<std::string, std::string>;

// Keys must be written in lower case with the dot, since they are stored as they stand; ".PNG" is
// looked up as ".png".
constexpr std::pair<std::string_view, std::string_view> kBuiltinTypes[] = {
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".doc", "application/msword"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".ogg", "audio/ogg"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xls", "application/vnd.ms-excel"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
};

// Adds the extensions of a mime.types file that the table does not know yet.
void AddSystemTypes(std::istream& in, TypeTable& table) {
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    std::string type;
    // Skips blank and comment-only lines, and those whose first word has no slash.
    if (!(fields >> type) || type.find('/') == std::string::npos) continue;
    std::string value = AsciiLowered(type);
    if (value.rfind("text/", 0) == 0) value += "; charset=utf-8";
    std::string ext;
    // From "text/x-c c CC" come ".c" and ".cc", both with "text/x-c; charset=utf-8"; a type listed
    // without extensions adds nothing.
    while (fields >> ext) {
      std::string key = AsciiLowered(ext);
      key.insert(key.begin(), '.');
      // An existing key is left alone, so built-in types win, as does the first of two system
      // lines for one extension.
      table.emplace(std::move(key), value);
    }
  }
}

const TypeTable& Types() {
  // Built once, on first use; function-local statics are initialised thread-safely.
  static const TypeTable table = [] {
    TypeTable t;
    for (const auto& [ext, type] : kBuiltinTypes) t.emplace(ext, type);
    // If the file cannot be opened, the built-in entries stand alone.
    std::ifstream system_types("/etc/mime.types");
    if (system_types) AddSystemTypes(system_types, t);
    return t;
  }();
  return table;
}

}  // namespace

std::string_view ContentTypeForExtension(std::string_view ext) {
  if (ext.empty()) return {};
  const TypeTable& table = Types();
  auto it = table.find(AsciiLowered(ext));
  // The view outlives this call because the table is static and is not modified once built.
  return it == table.end() ? std::string_view() : std::string_view(it->second);
}

std::string_view ExtensionOf(std::string_view path) {
  size_t slash = path.rfind('/');
  // Cutting at the last slash first keeps a directory's dot out: "v1.2/readme" gives "", while
  // ".profile" comes back whole.
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

}  // namespace tarnwell::web
