#!/usr/bin/env bash
# Runs one browser test file with node's test runner. As root, inside a network namespace of
# its own with only loopback, so the server under test and Chromium reach nothing else and no
# port is shared with anything running on the machine.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec node --test --test-reporter=tap "$@"' sh "$@"
fi
exec node --test --test-reporter=tap "$@"
