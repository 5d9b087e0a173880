#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (address + undefined-behaviour sanitizers) into
# build/fuzz, apart from the main CMake build, and runs each one for FUZZ_SECONDS (default
# 60) on a working copy of its seed corpus. Exits non-zero when a target fails to build or
# finds a crash, a hang, a leak or a sanitizer report; the input that did it is kept under
# build/fuzz/artifacts/<target>/.
#
#   FUZZ_SECONDS=3 make fuzz          # a short pass, as CI runs it
#   FUZZ_TARGETS="router token" ...   # only these targets
#   FUZZ_BUILD_ONLY=1 ...             # build, do not run
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$ROOT/build/fuzz"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
JOBS="${FUZZ_JOBS:-4}"
CXX="${FUZZ_CXX:-clang++-14}"
# The fallback for the few sources clang 14 cannot compile (C++20 corners it lacks). They are
# built without coverage or sanitizer instrumentation; the targets do not fuzz them directly.
FALLBACK_CXX="${FUZZ_FALLBACK_CXX:-g++}"

mkdir -p "$OUT"

COMMON_FLAGS="-std=c++20 -g -O1 -fno-omit-frame-pointer -I$ROOT/src -I$ROOT/fuzz \
-DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW $(pkg-config --cflags libpq)"
CLANG_FLAGS="$COMMON_FLAGS -include $ROOT/fuzz/compat/source_location.h \
-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
LINK_FLAGS="-fsanitize=fuzzer,address,undefined"
LIBS="-lsqlite3 $(pkg-config --libs libpq libdeflate) -lcrypto -lcrypt -luuid -lpthread"

# The library: every source under src/ but main.cpp, as the server links it.
mapfile -t LIB_SOURCES < <(cd "$ROOT" && find src -name '*.cpp' ! -path src/main.cpp | sort)
mapfile -t TARGETS < <(cd "$ROOT/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | sort)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a TARGETS <<<"$FUZZ_TARGETS"
fi

# A generated Ninja file gives incremental builds with exact header dependencies.
{
  echo "clang_flags = $CLANG_FLAGS"
  echo "fallback_flags = $COMMON_FLAGS"
  echo "link_flags = $LINK_FLAGS"
  echo "libs = $LIBS"
  echo "rule cxx"
  echo "  command = $CXX \$clang_flags -MD -MF \$out.d -c \$in -o \$out 2>\$out.log || { grep -q 'error:' \$out.log && $FALLBACK_CXX \$fallback_flags -MD -MF \$out.d -c \$in -o \$out && echo \"note: \$in built by $FALLBACK_CXX without instrumentation (clang: \$\$(grep -m1 error: \$out.log))\"; }"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$in"
  echo "rule link"
  echo "  command = $CXX \$link_flags \$in -o \$out \$libs"
  echo "  description = LINK \$out"
  objs=()
  for src in "${LIB_SOURCES[@]}"; do
    obj="obj/${src%.cpp}.o"
    objs+=("$obj")
    echo "build $obj: cxx $ROOT/$src"
  done
  echo "build obj/fuzz/support.o: cxx $ROOT/fuzz/support.cpp"
  for t in "${TARGETS[@]}"; do
    echo "build obj/fuzz/fuzz_$t.o: cxx $ROOT/fuzz/fuzz_$t.cpp"
    echo "build fuzz_$t: link obj/fuzz/fuzz_$t.o obj/fuzz/support.o ${objs[*]}"
  done
} >"$OUT/build.ninja.new"
if ! cmp -s "$OUT/build.ninja.new" "$OUT/build.ninja" 2>/dev/null; then
  mv "$OUT/build.ninja.new" "$OUT/build.ninja"
else
  rm -f "$OUT/build.ninja.new"
fi

build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=("fuzz_$t"); done
ninja -C "$OUT" -j "$JOBS" "${build_targets[@]}"

if [ -n "${FUZZ_BUILD_ONLY:-}" ]; then exit 0; fi

export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
summary=()
for t in "${TARGETS[@]}"; do
  seeds="$ROOT/fuzz/corpus/$t"
  work="$ROOT/fuzz/corpus-run/$t"
  artifacts="$OUT/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  if [ -f "$ROOT/fuzz/dict/$t.dict" ]; then dict=("-dict=$ROOT/fuzz/dict/$t.dict"); fi
  echo "== fuzz_$t for ${SECONDS_PER_TARGET}s"
  log="$OUT/fuzz_$t.log"
  # New inputs go to the working corpus; the seeds in the tree stay as they are.
  if "$OUT/fuzz_$t" "$work" "$seeds" "${dict[@]}" \
      -max_total_time="$SECONDS_PER_TARGET" -timeout=25 -rss_limit_mb=4096 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$artifacts/" >"$log" 2>&1; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    cov=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 | grep -o 'cov: [0-9]*' || true)
    summary+=("fuzz_$t: ok, ${execs:-?} runs, ${cov:-cov: ?}")
  else
    status=1
    summary+=("fuzz_$t: FAILED (see $log and $artifacts/)")
    grep -E 'ERROR|SUMMARY|Check failed|deadly signal|timeout' "$log" | head -5 || true
  fi
done

printf '%s\n' "${summary[@]}"
exit "$status"
