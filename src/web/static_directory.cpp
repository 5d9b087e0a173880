/*
 * Walks a request path from a root directory descriptor, one component at a time, and hands the
 * regular file at its end to ServeOpenFile. Each step opens a name relative to the descriptor held
 * from the step before and refuses links, so a directory swapped for a link during the walk makes
 * that step fail. A path that ends anywhere else gets a bodyless 404 or the fixed directory page,
 * which is a 404 too.
 */
#include "web/static_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/scoped_fd.h"
#include "web/router.h"
#include "web/static_files.h"

namespace tarnwell::web {

namespace {

constexpr std::string_view kDirectoryPage =
    "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n</pre>\n";

// Opens `name` in the directory `dir`, refusing symbolic links. Regular files give their
// descriptor; the rest is told by `kind`.
enum class EntryKind { kMissing, kDirectory, kFile };

// Checks the type twice: by name first, so that a FIFO or device is not opened at all, then on the
// descriptor, as the name may have changed in between. With kFile, `st` describes the opened file.
EntryKind OpenEntry(int dir, const std::string& name, ScopedFd& out, struct stat& st) {
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::kMissing;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return EntryKind::kMissing;
  // O_NONBLOCK: should the entry turn into a FIFO meanwhile, opening it must not hang.
  out.Reset(::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (out.get() < 0 || ::fstat(out.get(), &st) != 0) return EntryKind::kMissing;
  if (S_ISDIR(st.st_mode)) return EntryKind::kDirectory;
  if (!S_ISREG(st.st_mode)) return EntryKind::kMissing;
  return EntryKind::kFile;
}

void ServeFromDirectory(Context& ctx, const std::string& root) {
  // Uploaded HTML or SVG must not run scripts in the API's origin.
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.SetHeader("Content-Security-Policy", "sandbox");
  Response& r = ctx.response();
  auto miss = [&] { BodylessAnswer(ctx, 404); };
  auto directory = [&] {
    RemoveHeader(r, "Content-Length");
    ctx.SetHeader("Content-Type", "text/html; charset=utf-8");
    r.status = 404;
    r.body = std::string(kDirectoryPage);
    r.file.reset();
    r.written = true;
  };

  std::string requested(ctx.Param("filepath"));
  // A NUL would end the C string passed to openat, so "a.png", NUL, ".txt" would open "a.png".
  if (requested.find('\0') != std::string::npos) return miss();
  const std::string cleaned = CleanPath("/" + requested);
  std::vector<std::string> names;
  // "/a/b.png" gives "a" and "b.png"; the empty piece before the leading slash is dropped by the j
  // > i test.
  for (size_t i = 0; i < cleaned.size();) {
    size_t j = cleaned.find('/', i);
    if (j == std::string::npos) j = cleaned.size();
    if (j > i) names.emplace_back(cleaned.substr(i, j - i));
    i = j + 1;
  }
  // O_NOFOLLOW does not stop "..", which openat would follow to the parent, so neither dot name
  // may reach the walk.
  for (const auto& n : names) {
    if (n == "." || n == "..") return miss();
  }

  // Opened without O_NOFOLLOW: the configured root itself may be a symbolic link, the names below
  // it may not.
  ScopedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return miss();
  if (names.empty()) return directory();
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    int next =
        ::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return miss();
    dir.Reset(next);
  }
  ScopedFd fd;
  struct stat st {};
  switch (OpenEntry(dir.get(), names.back(), fd, st)) {
    case EntryKind::kMissing:
      return miss();
    case EntryKind::kDirectory:
      return directory();
    case EntryKind::kFile:
      break;
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ServeOpenFile(ctx, std::make_shared<FileBody>(fd.Release()), st, names.back());
}

}  // namespace

// Repeats the two headers ServeFromDirectory sets; a header added there has to be added here as
// well, or the two answers can be told apart.
void AnswerMissingFile(Context& ctx) {
  ctx.SetHeader("X-Content-Type-Options", "nosniff");
  ctx.SetHeader("Content-Security-Policy", "sandbox");
  BodylessAnswer(ctx, 404);
}

Handler StaticDirectory(std::string root) {
  return [root = std::move(root)](Context& ctx) { ServeFromDirectory(ctx, root); };
}

}  // namespace tarnwell::web
