#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 (address + undefined-behaviour sanitizers) into
# build/fuzz, as the CMake targets of the TARNWELL_FUZZ option, and runs each one for
# FUZZ_SECONDS (default 60) on a working copy of its seed corpus. Exits non-zero when a
# target fails to build or finds a crash, a hang, a leak or a sanitizer report; the input
# that did it is kept under build/fuzz/artifacts/<target>/.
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

mapfile -t TARGETS < <(cd "$ROOT/fuzz" && ls fuzz_*.cpp | sed 's/^fuzz_//; s/\.cpp$//' | sort)
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a TARGETS <<<"$FUZZ_TARGETS"
fi

# The same libraries as the server, each with its own link dependencies; -O1 as libFuzzer
# advises.
cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTARNWELL_FUZZ=ON >/dev/null
build_targets=()
for t in "${TARGETS[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$OUT" -j "$JOBS" --target "${build_targets[@]}"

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
