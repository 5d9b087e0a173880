/*
 * Checks the lookup from extension to content type and the function that cuts the extension out of
 * a path. Both keep the leading dot, so the result of ExtensionOf can be passed straight to
 * ContentTypeForExtension.
 */
#include "web/mime_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tarnwell::web {
namespace {

// Letter case is ignored, and an unknown extension gives an empty string rather than a default
// type.
TEST(ContentTypeForExtensionTest, BuiltinAndSystemTypes) {
  struct Case {
    std::string ext;
    std::string type;
  } cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".HtMl", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".JPG", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".txt", "text/plain; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".pdf", "application/pdf"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".no-such-ext", ""},
      {"", ""},
      {".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(ContentTypeForExtension(c.ext), c.type);
  }
  // The .odt type is checked only if this machine's table lists it. Without the file the loop
  // never runs and the check is skipped.
  std::ifstream system_types("/etc/mime.types");
  std::string line;
  bool listed = false;
  while (std::getline(system_types, line)) {
    if (line.rfind("application/vnd.oasis.opendocument.text\t", 0) == 0 &&
        line.find("odt") != std::string::npos) {
      listed = true;
    }
  }
  if (listed) {
    EXPECT_EQ(ContentTypeForExtension(".odt"), "application/vnd.oasis.opendocument.text");
  }
}

// The one reading of "the extension" that both the uploads and the web client's files use.
TEST(ExtensionOfTest, LastElementOnly) {
  // Only what follows the last slash counts, so the dot in dir.d is ignored. A name that ends in a
  // dot gives ".", for which the lookup above has no type.
  struct Case {
    std::string path;
    std::string ext;
  } cases[] = {
      {"a.tar.gz", ".gz"},
      {"/app/src/main.js", ".js"},
      {"notes", ""},
      {"dir.d/notes", ""},
      {"dir.d/", ""},
      {".profile", ".profile"},
      {"projects/7/tasks/3", ""},
      {"trailing.", "."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtensionOf(c.path), c.ext);
  }
}

}  // namespace
}  // namespace tarnwell::web
