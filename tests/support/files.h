// Files read whole by the tests.
#pragma once

#include <filesystem>
#include <string>

namespace tarnwell::testing {

// The bytes of the file; empty when it cannot be read.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace tarnwell::testing
