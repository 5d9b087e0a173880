// `tarnwell verify SRC`: every file of the manifest there with its size and SHA-256, nothing
// extra, and a database that passes its integrity check.
#include <filesystem>
#include <string>
#include <vector>

#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"

namespace tarnwell::cli {

int Verify(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    WriteStderr("usage: tarnwell verify SRC\n");
    return 2;
  }
  std::vector<ManifestEntry> entries;
  if (!VerifyBackup(args[0], &entries)) {
    ToolOut("Backup " + args[0] + " is NOT sound\n");
    return 1;
  }
  uint64_t total = 0;
  for (const auto& e : entries) total += e.digest.size;
  ToolOut("Backup " + args[0] + " is sound: " + std::to_string(entries.size()) + " files (" +
          HumanBytes(total) + ") match the manifest, database integrity ok\n");
  return 0;
}

}  // namespace tarnwell::cli
