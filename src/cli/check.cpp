// `tarnwell check [--fix]`: the database's integrity, file records whose stored file is
// missing, and stored files that no record names (what a crash between saving a file and
// inserting its record leaves). --fix moves those files aside into a dated folder; nothing
// is ever deleted.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"
#include "models/database.h"
#include "models/maintenance.h"
#include "models/records.h"
#include "models/store.h"

namespace tarnwell::cli {

namespace {

namespace fs = std::filesystem;

// A file this young may belong to an upload whose record is being inserted right now.
constexpr auto kSettleTime = std::chrono::minutes(10);

}  // namespace

int Check(const std::vector<std::string>& args) {
  bool fix = false;
  for (const auto& a : args) {
    if (a != "--fix") {
      WriteStderr("usage: tarnwell check [--fix]\n");
      return 2;
    }
    fix = true;
  }
  std::string data_dir;
  auto config = EnterToolDataDirectory(&data_dir);
  if (!config) return 1;
  // On PostgreSQL the server checks its own pages; the file checks are SQLite's.
  const bool sqlite = config->database_url.empty();
  if (sqlite && !fs::is_regular_file(models::kDatabaseFileName)) {
    Complain("check", "no " + std::string(models::kDatabaseFileName) + " in " + data_dir);
    return 1;
  }
  bool sound = true;

  std::vector<std::string> problems;
  Status integrity =
      sqlite ? models::IntegrityCheck(models::kDatabaseFileName, problems) : Status::Ok();
  if (!sqlite) {
    ToolOut("database integrity: not checked here (PostgreSQL)\n");
  } else if (integrity.ok()) {
    ToolOut("database integrity: ok\n");
  } else {
    sound = false;
    ToolOut("database integrity: " + integrity.message() + "\n");
    for (const auto& p : problems) ToolOut("  " + p + "\n");
  }

  OpenDatabase(*config);
  std::vector<models::FileUpload> records;
  Status listed = models::FindAll(records, "", {}, "id");
  models::CloseDB();
  if (!listed.ok()) {
    Complain("check", "cannot read the file records: " + listed.message());
    return 1;
  }
  if (!config->upload_store.empty()) {
    // The files are the bucket's; uploads/ is only a cache of them.
    ToolOut(std::to_string(records.size()) + " file records; their files are in the upload store " +
            config->upload_store + ", not checked here\n");
    return sound ? 0 : 1;
  }
  std::set<std::string> named;
  size_t missing = 0;
  for (const auto& r : records) {
    named.insert(fs::path(r.FilePath).lexically_normal().generic_string());
    std::error_code ec;
    if (!fs::is_regular_file(r.FilePath, ec)) {
      ++missing;
      ToolOut("missing file: record " + std::to_string(r.ID) + " (\"" + r.OriginalName +
              "\", project " + (r.ProjectID ? std::to_string(*r.ProjectID) : std::string("none")) +
              ") names " + r.FilePath + ", which is not there\n");
    }
  }
  if (missing > 0) sound = false;

  std::vector<fs::path> orphans;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("uploads", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (!named.count(it->path().lexically_normal().generic_string())) orphans.push_back(it->path());
  }
  const std::string aside = DatedName("orphans");
  size_t moved = 0;
  size_t recent = 0;
  for (const fs::path& p : orphans) {
    std::string line = "stored file with no record: " + p.generic_string();
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(p, ec);
    if (fix && !ec && age < kSettleTime) {
      line += " (left in place: written less than 10 minutes ago, an upload may be finishing)";
      ++recent;
    } else if (fix) {
      const fs::path to = fs::path(aside) / p;
      fs::create_directories(to.parent_path(), ec);
      if (!ec) fs::rename(p, to, ec);
      if (ec) {
        line += " (could not be moved: " + ec.message() + ")";
        ++recent;
      } else {
        line += " -> " + to.generic_string();
        ++moved;
      }
    }
    ToolOut(line + "\n");
  }
  if (orphans.size() > moved) sound = false;

  std::string summary = std::to_string(records.size()) + " file records, " +
                        std::to_string(missing) + " with a missing file; " +
                        std::to_string(orphans.size()) + " stored files with no record";
  if (fix && moved > 0) summary += ", " + std::to_string(moved) + " moved into " + aside;
  if (!fix && !orphans.empty()) summary += " (--fix moves them aside)";
  ToolOut(summary + "\n");
  return sound ? 0 : 1;
}

}  // namespace tarnwell::cli
