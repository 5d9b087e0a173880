// `tarnwell --help` and the dispatch from a command's name to its tool.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/logger.h"
#include "cli/cli.h"
#include "cli/tool_support.h"

namespace tarnwell::cli {

namespace {

// Printed in two places by Main: on standard output with status 0 when help is asked for, and on
// standard error with status 2 after an unknown command. The text is kept by hand, so a change to
// a command or its options has to be made here too.
constexpr std::string_view kUsage =
    R"(Usage: tarnwell [COMMAND [ARGUMENTS]]

With no command, serves the API (settings come from the environment; see the README).
SIGTERM or SIGINT stops it gracefully; a second signal stops it at once.

Commands:
  backup DEST              copy the database (consistently, also while the server runs),
                           the uploads and the signing key into the new directory DEST,
                           with a manifest of sizes and SHA-256 digests
  restore SRC [--force]    restore the backup SRC into the data directory, which must be
                           empty; --force first moves what is there into a dated folder
  verify SRC               check the backup SRC against its manifest and run the
                           database's integrity check
  check [--fix]            check the data directory: the database's integrity, file
                           records whose stored file is missing, stored files with no
                           record; --fix moves the latter into a dated folder
  reset-password EMAIL [--stdin]
                           give the account EMAIL a new password: a random one, printed
                           once, or the first line of standard input; the running server
                           needs no restart
  help, --help             show this text

The data directory is TARNWELL_DATA_DIR (default: the working directory).
Long work reports its progress on standard error.
)";

}  // namespace

// The return for argc below 2 comes first because argv[1] and argv + 2 need a command word. For
// `tarnwell verify`, argc is 2, so args is empty and Verify answers with its own usage line and
// status 2.
int Main(int argc, char** argv) {
  if (argc < 2) return Serve();
  const std::string_view command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "help" || command == "--help" || command == "-h") {
    WriteStdout(kUsage);
    return 0;
  }
  // These names repeat the ones dispatched below. A tool added there but not here would run with
  // its log lines still mixed into its standard output.
  const bool tool = command == "backup" || command == "restore" || command == "verify" ||
                    command == "check" || command == "reset-password";
  // Has to happen before the tool starts, since a tool may log as soon as it opens the database.
  if (tool) SeparateToolOutput();
  if (command == "backup") return Backup(args);
  if (command == "restore") return Restore(args);
  if (command == "verify") return Verify(args);
  if (command == "check") return Check(args);
  if (command == "reset-password") return ResetPassword(args);
  WriteStderr("tarnwell: unknown command \"" + std::string(command) + "\"\n\n");
  WriteStderr(kUsage);
  return 2;
}

}  // namespace tarnwell::cli
