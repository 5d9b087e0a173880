#!/usr/bin/env bash
# Installs, from Debian's archive, the packages that building, testing and benchmarking need.
# Only what is missing is installed, and the package lists are refreshed only then, so a
# second run returns at once.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  libboost1.81-dev
  libsqlite3-dev sqlite3
  postgresql-15 libpq-dev haproxy
  libssl-dev
  libcrypt-dev
  uuid-dev
  libdeflate-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev curl
  clang-14 libclang-rt-14-dev clang-format clang-tidy-14
  wrk nginx-light openssl systemd
  linux-perf python3 iproute2
  chromium util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done

# The web client's browser tests run Playwright (npm) under node, and tools/openapi its
# validators. Machines whose image brings
# node with npm keep theirs; elsewhere Debian's packages provide both.
if ! command -v npm >/dev/null 2>&1; then
  for p in nodejs npm; do
    dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || missing+=("$p")
  done
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages of tools/openapi (the API document's validator), exactly as locked;
# installed again only when the lock file is newer than the installed tree.
tools="$(cd "$(dirname "$0")/.." && pwd)/tools/openapi"
if [ ! -f "$tools/node_modules/.package-lock.json" ] ||
  [ "$tools/package-lock.json" -nt "$tools/node_modules/.package-lock.json" ]; then
  echo "Installing the npm packages of tools/openapi"
  (cd "$tools" && npm ci --no-audit --no-fund --loglevel=error)
fi

# The S3 test server (s3rver) of the tests' second pass and of make cluster, likewise.
s3="$(cd "$(dirname "$0")/.." && pwd)/tests/s3"
if [ ! -f "$s3/node_modules/.package-lock.json" ] ||
  [ "$s3/package-lock.json" -nt "$s3/node_modules/.package-lock.json" ]; then
  echo "Installing the npm packages of tests/s3"
  (cd "$s3" && npm ci --no-audit --no-fund --loglevel=error)
fi
