// `tarnwell backup DEST`: a consistent copy of the database (also while the server runs),
// the stored files and the signing key, with a manifest written last, so a backup that
// stopped half-way is recognisably incomplete.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "auth/signing_key.h"
#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"
#include "models/maintenance.h"

namespace tarnwell::cli {

namespace {

namespace fs = std::filesystem;

bool Inside(const fs::path& inner, const fs::path& outer) {
  const std::string a = fs::weakly_canonical(inner).string() + "/";
  const std::string b = fs::weakly_canonical(outer).string() + "/";
  return a.rfind(b, 0) == 0;
}

}  // namespace

int Backup(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    WriteStderr("usage: tarnwell backup DEST\n");
    return 2;
  }
  std::error_code ec;
  const fs::path dest = fs::absolute(args[0], ec);  // before the data directory is entered
  std::string data_dir;
  auto config = EnterToolDataDirectory(&data_dir);
  if (!config) return 1;
  if (!config->database_url.empty()) {
    Complain("backup",
             "the store is PostgreSQL (TARNWELL_DATABASE_URL): this command copies the SQLite "
             "file; back the database up with pg_dump");
    return 1;
  }
  if (!fs::is_regular_file(models::kDatabaseFileName)) {
    Complain("backup", "no " + std::string(models::kDatabaseFileName) + " in " + data_dir);
    return 1;
  }
  if (Inside(dest, data_dir)) {
    Complain("backup", dest.string() + " lies inside the data directory " + data_dir);
    return 1;
  }
  if (fs::exists(dest) && !(fs::is_directory(dest) && fs::is_empty(dest))) {
    Complain("backup", dest.string() + " exists and is not an empty directory");
    return 1;
  }
  fs::create_directories(dest, ec);
  // The backup holds the signing key: readable by its owner only.
  if (ec || ::chmod(dest.c_str(), 0700) != 0) {
    Complain("backup", "cannot create " + dest.string() + (ec ? ": " + ec.message() : ""));
    return 1;
  }

  // What the copy will cover, for the progress line.
  std::vector<fs::path> uploads;
  uint64_t upload_bytes = 0;
  // With an upload store the files are the bucket's (uploads/ only caches them): back the
  // bucket up with the store's own tools.
  const bool local_files = config->upload_store.empty();
  for (auto it = fs::recursive_directory_iterator(local_files ? "uploads" : "", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = it->path().generic_string();
    if (rel.find('\n') != std::string::npos) {
      Complain("backup", "skipped a stored file whose name holds a line break: " + rel);
      continue;
    }
    uploads.push_back(it->path());
    upload_bytes += it->file_size(ec);
  }
  ec.clear();
  const uint64_t db_bytes = fs::file_size(models::kDatabaseFileName, ec);
  const uint64_t total = db_bytes + upload_bytes;

  Progress progress("backup");
  std::vector<ManifestEntry> entries;
  Status s = models::BackupDatabaseFile(
      models::kDatabaseFileName, (dest / models::kDatabaseFileName).string(),
      [&](uint64_t done, uint64_t) { progress.Update(done, total, 0, uploads.size()); });
  if (!s.ok()) {
    Complain("backup", "copy of the database failed: " + s.message());
    return 1;
  }
  auto db_digest = DigestFile(dest / models::kDatabaseFileName);
  if (!db_digest) {
    Complain("backup", db_digest.message());
    return 1;
  }
  entries.push_back({models::kDatabaseFileName, *db_digest});
  uint64_t done = db_bytes;

  const bool has_key = fs::is_regular_file(auth::kSigningKeyFile);
  if (has_key) {
    auto key = CopyFile(auth::kSigningKeyFile, dest / auth::kSigningKeyFile, 0600);
    if (!key) {
      Complain("backup", key.message());
      return 1;
    }
    entries.push_back({auth::kSigningKeyFile, *key});
  }

  size_t copied = 0;
  size_t vanished = 0;
  for (const fs::path& file : uploads) {
    fs::create_directories(dest / file.parent_path(), ec);
    auto digest = CopyFile(file, dest / file, 0644, [&](uint64_t n) {
      done += n;
      progress.Update(done, total, copied, uploads.size());
    });
    if (!digest) {
      // A file deleted through the API since the listing is no loss; anything else is.
      if (!fs::exists(file)) {
        ++vanished;
        fs::remove(dest / file, ec);
        continue;
      }
      Complain("backup", digest.message());
      return 1;
    }
    ++copied;
    entries.push_back({file.generic_string(), *digest});
  }
  progress.Finish();
  if (Status written = WriteManifest(dest / kManifestName, entries); !written.ok()) {
    Complain("backup", written.message());
    return 1;
  }
  std::string summary = "Backup written to " + dest.string() + ": database " +
                        HumanBytes(db_digest->size) + ", " + std::to_string(copied) +
                        " stored files (" + HumanBytes(done - db_bytes) + ")";
  summary += has_key ? ", signing key" : ", no signing key file (TARNWELL_JWT_SECRET is used)";
  if (!local_files) summary += "; the files are in " + config->upload_store + ", not copied";
  if (vanished > 0) summary += "; " + std::to_string(vanished) + " files deleted meanwhile";
  ToolOut(summary + "\n");
  return 0;
}

}  // namespace tarnwell::cli
