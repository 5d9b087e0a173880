// What the operator's tools share: the data directory, progress on standard error, file
// copies with SHA-256, and the backup manifest.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/status.h"

namespace tarnwell::cli {

// The settings, with the data directory made the working directory (see
// EnterDataDirectory). On failure prints the reason and returns nothing.
std::optional<Config> EnterToolDataDirectory(std::string* data_dir = nullptr);

// Opens the database as the server does: the file with the server's journal mode (opening
// it with another would switch the file over), or the PostgreSQL database it uses.
void OpenDatabase(const Config& config);

// Reports progress on standard error: nothing for work that ends within a second, then a
// line about every second, and a last one when done.
class Progress {
 public:
  explicit Progress(std::string label);
  // `done` of `total` bytes, `files` of `file_total` files (0 totals: not known).
  void Update(uint64_t done, uint64_t total, uint64_t files = 0, uint64_t file_total = 0);
  void Finish();

 private:
  void Print();
  std::string label_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool printed_ = false;
  uint64_t done_ = 0, total_ = 0, files_ = 0, file_total_ = 0;
};

// Sizes as people read them: "512 B", "3.4 MiB".
std::string HumanBytes(uint64_t bytes);

struct FileDigest {
  uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

// Reads `path` through SHA-256; `on_bytes` gets each chunk's length.
Result<FileDigest> DigestFile(const std::filesystem::path& path,
                              const std::function<void(uint64_t)>& on_bytes = {});

// Copies `from` to the new file `to` (mode `mode`, synced to disk), hashing on the way.
Result<FileDigest> CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                            unsigned mode, const std::function<void(uint64_t)>& on_bytes = {});

// The manifest of a backup: one line per file, "<sha256> <size> <path>", the path relative
// to the backup's root with "/" between its parts.
inline constexpr char kManifestName[] = "MANIFEST";
struct ManifestEntry {
  std::string path;
  FileDigest digest;
};
Status WriteManifest(const std::filesystem::path& file, const std::vector<ManifestEntry>& entries);
Result<std::vector<ManifestEntry>> ReadManifest(const std::filesystem::path& file);

// The checks of `tarnwell verify` on the backup in `dir`; each problem is printed. Returns
// whether the backup is whole and its database checks out.
bool VerifyBackup(const std::filesystem::path& dir, std::vector<ManifestEntry>* entries);

// "<prefix>-YYYYMMDD-HHMMSS" in UTC, for folders that things are moved aside into.
std::string DatedName(std::string_view prefix);

// From here on standard output carries only what the tool reports (ToolOut): the store's log
// lines, which go to standard output in the server, go to standard error instead, so that
// `tarnwell reset-password x > file` writes the password alone.
void SeparateToolOutput();
void ToolOut(std::string_view text);

// Prints to standard error with "tarnwell <tool>: " in front.
void Complain(std::string_view tool, std::string_view message);

}  // namespace tarnwell::cli
