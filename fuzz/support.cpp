/*
 * Gives the fuzz targets scratch directories, whole-file reads and writes, a byte hash, message
 * escaping and the failure exit. MakeTempDir records what it creates in a function-local static,
 * whose destructor deletes the directories at normal exit. Fail ends in abort, which skips static
 * destructors, so a failing run leaves its directories on disk.
 */
#include "support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tarnwell::fuzz {

namespace {

struct TempDirs {
  std::vector<std::string> dirs;
  ~TempDirs() {
    for (const auto& d : dirs) {
      std::error_code ec;
      // The error_code overload reports a failed removal without throwing; an exception leaving
      // this destructor would terminate the process.
      std::filesystem::remove_all(d, ec);
    }
  }
};

TempDirs& Dirs() {
  static TempDirs dirs;  // removed when the process exits normally
  return dirs;
}

}  // namespace

void Fail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "\n*** invariant broken at %s:%d\n*** %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string MakeTempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base && *base ? base : "/tmp") + "/tarnwell-fuzz-" + std::string(tag) + "-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Dirs().dirs.emplace_back(buf.data());
  return buf.data();
}

void EmptyDir(const std::string& dir) {
  std::error_code ec;
  // If the directory cannot be opened, ec is set and the iterator equals end, so the loop body
  // does not run.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(e.path(), ignored);
  }
}

int CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") ++n;
  }
  closedir(d);
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint64_t Hash(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Printable(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // The cap counts input bytes, not output characters. A newline comes out as \x0a, and a
  // backslash is itself escaped as \x5c, so literal text cannot pass for an escape.
  for (unsigned char c : bytes.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (bytes.size() > 400) out += "...";
  return out;
}

}  // namespace tarnwell::fuzz
