#!/usr/bin/env bash
# Starts the S3-compatible test server (s3rver from npm, pinned in tests/s3/package-lock.json)
# on loopback, on a port of the system's choosing, with the bucket "tarnwell" and its files
# in DIR/data. Writes the endpoint (http://127.0.0.1:PORT) to DIR/endpoint and prints it; stop
# it with scripts/s3-stop.sh DIR, which ends it by the pid in DIR/pid. The server does not
# check signatures: the signing is tested against the published test vectors instead.
#   scripts/s3-start.sh [--fresh] DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
dir=$(realpath -m "${1:?usage: s3-start.sh [--fresh] DIR}")
if [ "$fresh" -eq 1 ]; then
  bash "$root/scripts/s3-stop.sh" "$dir"
  rm -rf "$dir"
fi
if [ ! -x "$root/tests/s3/node_modules/.bin/s3rver" ]; then
  (cd "$root/tests/s3" && npm ci --no-audit --no-fund --loglevel=error) >&2
fi
mkdir -p "$dir/data"
: >"$dir/server.log"
node "$root/tests/s3/node_modules/.bin/s3rver" -d "$dir/data" -a 127.0.0.1 -p 0 \
  --configure-bucket tarnwell >"$dir/server.log" 2>&1 &
echo $! >"$dir/pid"
for _ in $(seq 1 300); do
  port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$dir/server.log" | head -n 1 | cut -d: -f2 || true)
  if [ -n "$port" ]; then
    echo "http://127.0.0.1:$port" >"$dir/endpoint"
    cat "$dir/endpoint"
    exit 0
  fi
  if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "s3-start: the server did not start:" >&2
cat "$dir/server.log" >&2
exit 1
