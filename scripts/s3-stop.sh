#!/usr/bin/env bash
# Stops the server that scripts/s3-start.sh DIR started, by its pid, and waits for it to go.
#   scripts/s3-stop.sh DIR
set -euo pipefail
dir=$(realpath -m "${1:?usage: s3-stop.sh DIR}")
[ -s "$dir/pid" ] || exit 0
pid=$(cat "$dir/pid")
kill "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || { rm -f "$dir/pid"; exit 0; }
  sleep 0.1
done
kill -KILL "$pid" 2>/dev/null || true
rm -f "$dir/pid"
