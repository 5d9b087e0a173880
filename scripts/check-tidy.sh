#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over every source file of src/, in parallel,
# with the compile commands of a configured build (default build/test, which `make test`
# leaves). Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build/test}"
JOBS="${TIDY_JOBS:-$(nproc)}"
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "no $BUILD_DIR/compile_commands.json: configure that build first (make build-test)" >&2
  exit 1
fi
# clang 14 lacks the builtin behind libstdc++ 12's std::source_location; the fuzz build's
# stand-in lets it read the store's headers.
log="$BUILD_DIR/clang-tidy.log"
if ! run-clang-tidy-14 -p "$BUILD_DIR" -j "$JOBS" -quiet \
    -extra-arg-before=-include"$PWD/fuzz/compat/source_location.h" "$PWD/src/.*\.cpp" >"$log" 2>&1 ||
    grep -qE '(warning|error): ' "$log"; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E -A3 '(warning|error): ' >&2 || tail -20 "$log" >&2
  exit 1
fi
echo "tidy: src/ ok"
