/*
 * Gives the operator's tools their common ground: settings and data directory, hashed reads and
 * copies, the manifest, progress and output. One loop, Stream, reads and hashes for both
 * DigestFile and CopyFile, whose sizes and digests have the form the manifest stores. VerifyBackup
 * reads a manifest, digests the files it lists, looks for files it does not list, and hands the
 * entries to its caller. ToolOut writes to a descriptor shared by the whole process;
 * SeparateToolOutput changes it and has to run before a tool logs anything.
 */
#include "cli/tool_support.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/logger.h"
#include "base/scoped_fd.h"
#include "base/text.h"
#include "models/database.h"
#include "models/maintenance.h"

namespace tarnwell::cli {

namespace {

// 1 MiB: the size of one read, and so the largest step that on_bytes reports.
constexpr size_t kChunk = 1 << 20;

// Reads `in` to its end, hashing, and writes each chunk to `out` when it is open.
Result<FileDigest> Stream(int in, int out, const std::string& what,
                          const std::function<void(uint64_t)>& on_bytes) {
  // The deleter frees the context on every return below, including those in the middle of a file.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Status::Error("sha256: cannot start");
  }
  std::vector<char> buf(kChunk);
  FileDigest digest;
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Status::Error("read " + what + ": " + std::strerror(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
    digest.size += static_cast<uint64_t>(n);
    // write may take less than it was given, so off moves on by what was taken: of 1000 bytes with
    // 600 written, the next round offers the last 400. With out at -1 the loop is skipped and the
    // data is only hashed.
    for (ssize_t off = 0; out >= 0 && off < n;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        // CopyFile recognises a failed write by the word "write" at the start of this message; the
        // two have to change together.
        return Status::Error("write: " + std::string(std::strerror(errno)));
      }
      off += w;
    }
    if (on_bytes) on_bytes(static_cast<uint64_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  // SHA-256 gives 32 bytes, hence 64 hex digits, the length ReadManifest insists on.
  digest.sha256 = LowerHex(md, len);
  return digest;
}

}  // namespace

void OpenDatabase(const Config& config) {
  models::DatabaseOptions database;
  database.journal = config.db_journal;
  database.url = config.database_url;
  models::InitDB(database);
}

// Changes the working directory, so a relative path from the command line has to be made absolute
// before this call, as Restore does.
std::optional<Config> EnterToolDataDirectory(std::string* data_dir) {
  auto config = LoadConfig();
  if (!config) {
    WriteStderr(config.message() + "\n");
    return std::nullopt;
  }
  auto dir = EnterDataDirectory(*config);
  if (!dir) {
    WriteStderr(dir.message() + "\n");
    return std::nullopt;
  }
  if (data_dir != nullptr) *data_dir = *dir;
  return std::move(*config);
}

// last_ is set from start_, which works because the class declares start_ first and members are
// initialised in that order.
Progress::Progress(std::string label)
    : label_(std::move(label)), start_(std::chrono::steady_clock::now()), last_(start_) {}

// The counts are stored before the time check, so Finish can print the final ones even if this
// call prints nothing. Calls at 0.4, 1.2, 1.9 and 2.3 seconds print at 1.2 and 2.3.
void Progress::Update(uint64_t done, uint64_t total, uint64_t files, uint64_t file_total) {
  done_ = done;
  total_ = total;
  files_ = files;
  file_total_ = file_total;
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::seconds(1)) return;
  last_ = now;
  Print();
}

void Progress::Finish() {
  if (printed_) Print();
}

void Progress::Print() {
  printed_ = true;
  std::string line = label_ + ": " + HumanBytes(done_);
  // An unknown total is 0 and must not reach the division. The percentage is rounded down: 3 of 8
  // bytes gives 37%.
  if (total_ > 0) {
    line += " of " + HumanBytes(total_) + " (" + std::to_string(done_ * 100 / total_) + "%)";
  }
  if (file_total_ > 0) {
    line += ", " + std::to_string(files_) + " of " + std::to_string(file_total_) + " files";
  }
  WriteStderr(line + "\n");
}

// 5242880 bytes become 5120 KiB, then 5.0 MiB. The unit stops at TiB, so larger sizes just get a
// larger number.
std::string HumanBytes(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

Result<FileDigest> DigestFile(const std::filesystem::path& path,
                              const std::function<void(uint64_t)>& on_bytes) {
  ScopedFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Status::Error("open " + path.string() + ": " + std::strerror(errno));
  return Stream(in.get(), -1, path.string(), on_bytes);
}

Result<FileDigest> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                            unsigned mode, const std::function<void(uint64_t)>& on_bytes) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return Status::Error("open " + from.string() + ": " + std::strerror(errno));
  // O_EXCL makes an existing target an error instead of overwriting it.
  ScopedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (out.get() < 0) return Status::Error("create " + to.string() + ": " + std::strerror(errno));
  auto digest = Stream(in.get(), out.get(), from.string(), on_bytes);
  if (!digest) {
    // A failed write names the copy it was writing.
    const std::string& error = digest.message();
    return Status::Error(error.rfind("write", 0) == 0 ? to.string() + ": " + error : error);
  }
  // Data is forced to disk before success is reported, so a write error that the system meets late
  // still fails the copy.
  if (::fsync(out.get()) != 0) {
    return Status::Error("sync " + to.string() + ": " + std::strerror(errno));
  }
  // Closed by hand because the destructor could not report an error; Release gives up the
  // descriptor first so that it is not closed twice.
  const int rc = ::close(out.Release());
  if (rc != 0) return Status::Error("close " + to.string() + ": " + std::strerror(errno));
  return digest;
}

Status WriteManifest(const std::filesystem::path& file, const std::vector<ManifestEntry>& entries) {
  std::string text = "# tarnwell backup: <sha256> <size> <path>\n";
  for (const auto& e : entries) {
    text += e.digest.sha256 + " " + std::to_string(e.digest.size) + " " + e.path + "\n";
  }
  ScopedFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) {
    return Status::Error("create " + file.string() + ": " + std::strerror(errno));
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(out.get(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Status::Error("write " + file.string() + ": " + std::strerror(errno));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(out.get()) != 0) {
    return Status::Error("sync " + file.string() + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

Result<std::vector<ManifestEntry>> ReadManifest(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    return Status::Error("no manifest (" + file.string() + "): not a complete backup");
  }
  std::vector<ManifestEntry> entries;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const size_t a = line.find(' ');
    const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    ManifestEntry e;
    // Only the first two spaces split the line, so a path may contain spaces. After 64 digits, " 5
    // my file" gives a = 64 and b = 66, size "5" and path "my file". An empty size or path is
    // refused.
    bool ok = b != std::string::npos && a == 64 && b > a + 1 && b + 1 < line.size();
    if (ok) {
      e.digest.sha256 = line.substr(0, a);
      const std::string size = line.substr(a + 1, b - a - 1);
      // Digits only: stoull would also accept a sign and turn "-5" into a huge number.
      ok = size.find_first_not_of("0123456789") == std::string::npos;
      if (ok) e.digest.size = std::stoull(size);
      e.path = line.substr(b + 1);
      // Paths stay inside the backup.
      const std::filesystem::path p(e.path);
      ok = ok && p.is_relative();
      // Any ".." part is refused, wherever it stands, since Restore uses the same path below the
      // data directory.
      for (const auto& part : p) ok = ok && part != "..";
    }
    if (!ok) {
      return Status::Error("manifest line " + std::to_string(number) + " is malformed");
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

bool VerifyBackup(const std::filesystem::path& dir, std::vector<ManifestEntry>* out) {
  auto entries = ReadManifest(dir / kManifestName);
  if (!entries) {
    Complain("verify", entries.message());
    return false;
  }
  // A problem clears ok but does not end the checks, so one run reports as many problems as it
  // can.
  bool ok = true;
  bool has_database = false;
  uint64_t total = 0;
  for (const auto& e : *entries) total += e.digest.size;
  Progress progress("verify");
  uint64_t done = 0;
  size_t files = 0;
  std::map<std::string, bool> listed;
  for (const auto& e : *entries) {
    listed[e.path] = true;
    if (e.path == models::kDatabaseFileName) has_database = true;
    auto digest = DigestFile(dir / e.path, [&](uint64_t n) {
      done += n;
      progress.Update(done, total, files, entries->size());
    });
    ++files;
    if (!digest) {
      Complain("verify", e.path + ": missing or unreadable (" + digest.message() + ")");
      ok = false;
    } else if (digest->size != e.digest.size) {
      Complain("verify", e.path + ": " + std::to_string(digest->size) +
                             " bytes, the manifest says " + std::to_string(e.digest.size));
      ok = false;
    } else if (digest->sha256 != e.digest.sha256) {
      Complain("verify", e.path + ": its SHA-256 differs from the manifest's");
      ok = false;
    }
  }
  progress.Finish();
  std::error_code ec;
  // The opposite direction: files on disk that the manifest lacks. generic_string puts "/" between
  // the parts, as the manifest does, so that the lookup matches.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(it->path(), dir).generic_string();
    if (rel != kManifestName && !listed.count(rel)) {
      Complain("verify", rel + ": not in the manifest");
      ok = false;
    }
  }
  if (!has_database) {
    Complain("verify", std::string("the manifest lists no ") + models::kDatabaseFileName);
    ok = false;
  } else if (ok) {
    // Reached only when the checks above found nothing, so the database file is known to match its
    // digest.
    std::vector<std::string> problems;
    Status s = models::IntegrityCheck((dir / models::kDatabaseFileName).string(), problems);
    if (!s.ok()) {
      Complain("verify", std::string(models::kDatabaseFileName) + ": " + s.message());
      for (const auto& p : problems) Complain("verify", "  " + p);
      ok = false;
    }
  }
  // Filled even when a check failed, but left untouched if the manifest could not be read; callers
  // go by the return value.
  if (out != nullptr) *out = std::move(*entries);
  return ok;
}

// Two calls with the same prefix within one second give the same name.
std::string DatedName(std::string_view prefix) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(prefix) + "-" + buf;
}

namespace {
int g_tool_out = STDOUT_FILENO;
}  // namespace

void SeparateToolOutput() {
  // The duplicate keeps the original standard output reachable before descriptor 1 is pointed at
  // standard error. If either call fails, ToolOut goes on writing to descriptor 1.
  const int saved = ::dup(STDOUT_FILENO);
  if (saved < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return;
  g_tool_out = saved;
}

void ToolOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(g_tool_out, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Complain(std::string_view tool, std::string_view message) {
  WriteStderr("tarnwell " + std::string(tool) + ": " + std::string(message) + "\n");
}

}  // namespace tarnwell::cli
