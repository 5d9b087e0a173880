/*
 * Reads a file in binary mode through its stream buffer, so the bytes arrive untranslated.
 */
#include "support/files.h"

#include <fstream>
#include <sstream>

namespace tarnwell::testing {

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tarnwell::testing
