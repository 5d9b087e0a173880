#!/usr/bin/env bash
# Stops the server that scripts/pg-start.sh DIR started, by the pid in its postmaster.pid
# (SIGINT: PostgreSQL's fast shutdown), and waits for it to go.
#   scripts/pg-stop.sh DIR
set -euo pipefail
dir=$(realpath -m "${1:?usage: pg-stop.sh DIR}")
pidfile="$dir/data/postmaster.pid"
[ -s "$pidfile" ] || exit 0
pid=$(head -n 1 "$pidfile")
kill -INT "$pid" 2>/dev/null || exit 0
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || exit 0
  sleep 0.1
done
echo "pg-stop: server $pid still running after 30 s" >&2
exit 1
