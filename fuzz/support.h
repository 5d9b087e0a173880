// Small helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwell::fuzz {

// A broken invariant: prints what and where, then aborts so libFuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);

#define FUZZ_CHECK(cond, what)                                                                   \
  do {                                                                                           \
    if (!(cond)) ::tarnwell::fuzz::Fail(__FILE__, __LINE__, std::string(#cond) + ": " + (what)); \
  } while (0)

// A fresh directory under $TMPDIR (else /tmp), made once per process; removed at exit.
std::string MakeTempDir(std::string_view tag);

// Removes everything inside `dir` but not `dir` itself.
void EmptyDir(const std::string& dir);
// The number of entries in `dir` (-1 when it cannot be read).
int CountEntries(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);

// A small deterministic generator, seeded from the input so runs are reproducible.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9e3779b97f4a7c15ull) {}
  uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  // 0..n-1 (n > 0).
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

uint64_t Hash(std::string_view bytes);

// Escapes bytes for a failure message.
std::string Printable(std::string_view bytes);

}  // namespace tarnwell::fuzz
