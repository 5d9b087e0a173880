// `tarnwell restore SRC [--force]`: a backup that verifies, copied into an empty data
// directory; with --force what is there is first moved aside into a dated folder.
#include <filesystem>
#include <string>
#include <vector>

#include "auth/signing_key.h"
#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"

namespace tarnwell::cli {

namespace {
namespace fs = std::filesystem;
}  // namespace

// Checks come before changes: the backup is verified, the kind of database and the state of the
// directory are looked at, and after that files are moved or written. A refusal up to that point
// leaves the data directory's contents as they were.
int Restore(const std::vector<std::string>& args) {
  std::string source;
  bool force = false;
  for (const auto& a : args) {
    if (a == "--force") {
      force = true;
    } else if (source.empty() && !a.empty() && a[0] != '-') {
      source = a;
    } else {
      // An empty source stands for bad usage. With `restore a b`, "a" is taken, "b" finds source
      // already set, and clearing it leads to the usage message.
      source.clear();
      break;
    }
  }
  if (source.empty()) {
    WriteStderr("usage: tarnwell restore SRC [--force]\n");
    return 2;
  }
  std::error_code ec;
  const fs::path src = fs::absolute(source, ec);  // before the data directory is entered
  std::vector<ManifestEntry> entries;
  if (!VerifyBackup(src, &entries)) {
    Complain("restore", src.string() + " does not verify: nothing was restored");
    return 1;
  }
  std::string data_dir;
  auto config = EnterToolDataDirectory(&data_dir);
  if (!config) return 1;
  if (!config->database_url.empty()) {
    Complain("restore",
             "the store is PostgreSQL (TARNWELL_DATABASE_URL): a backup holds an "
             "SQLite file and is restored only into a server that uses one");
    return 1;
  }

  // Listed in full before the dated folder is created, so that the folder is not in the list and
  // is not moved into itself.
  std::vector<fs::path> present;
  for (const auto& entry : fs::directory_iterator(".", ec)) present.push_back(entry.path());
  if (!present.empty()) {
    if (!force) {
      Complain("restore", "the data directory " + data_dir + " is not empty (" +
                              std::to_string(present.size()) +
                              " entries); stop the server and pass --force to move them aside");
      return 1;
    }
    const std::string aside = DatedName("pre-restore");
    fs::create_directory(aside, ec);
    // A path such as "./uploads" ends up as "uploads" inside the dated folder. The first failure
    // stays in ec and stops the remaining renames; what was moved by then stays in the folder.
    for (const fs::path& p : present) {
      if (!ec) fs::rename(p, fs::path(aside) / p.filename(), ec);
    }
    if (ec) {
      Complain("restore", "cannot move the data directory's contents aside: " + ec.message());
      return 1;
    }
    WriteStderr("Moved what was in " + data_dir + " into " + aside + "\n");
  }

  uint64_t total = 0;
  for (const auto& e : entries) total += e.digest.size;
  Progress progress("restore");
  uint64_t done = 0;
  size_t files = 0;
  for (const auto& e : entries) {
    const fs::path to(e.path);
    // "uploads/x" needs "uploads" first, while a name without a parent needs nothing. If the
    // directory cannot be made, CopyFile fails to create its file and reports that.
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
    // The signing key is readable by its owner alone.
    const unsigned mode = e.path == auth::kSigningKeyFile ? 0600 : 0644;
    auto digest = CopyFile(src / e.path, to, mode, [&](uint64_t n) {
      done += n;
      progress.Update(done, total, files, entries.size());
    });
    ++files;
    if (!digest) {
      Complain("restore", digest.message());
      // Files copied before a failure stay in place, so the next attempt finds the directory not
      // empty and needs --force.
      return 1;
    }
    // It verified a moment ago; a change since then is a fault worth stopping for.
    if (digest->sha256 != e.digest.sha256) {
      Complain("restore", e.path + " changed while it was copied");
      return 1;
    }
  }
  progress.Finish();
  ToolOut("Restored " + std::to_string(entries.size()) + " files (" + HumanBytes(total) +
          ") from " + src.string() + " into " + data_dir + "\n");
  return 0;
}

}  // namespace tarnwell::cli
