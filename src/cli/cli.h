// The commands of the one binary: `tarnwell` alone serves; `tarnwell COMMAND ...` runs one
// of the operator's tools (each in its own file here) and exits with its status.
#pragma once

#include <string>
#include <vector>

namespace tarnwell::cli {

// Dispatches on argv[1]; the process's exit status.
int Main(int argc, char** argv);

// Serves the API until SIGTERM or SIGINT, then stops gracefully (serve.cpp).
int Serve();

// The tools; `args` are the words after the command's name. Exit status 0 on success, 1 on
// a failure found or met, 2 on a usage error.
int Backup(const std::vector<std::string>& args);
int Restore(const std::vector<std::string>& args);
int Verify(const std::vector<std::string>& args);
int Check(const std::vector<std::string>& args);
int ResetPassword(const std::vector<std::string>& args);

}  // namespace tarnwell::cli
