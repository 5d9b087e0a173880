#!/usr/bin/env bash
# Starts a private PostgreSQL 15 server for tests and demonstrations: a fresh cluster made
# with initdb in DIR/data, listening only on a Unix socket in DIR/socket (no TCP port, so
# several runs never collide), trust authentication for its own socket only. Run as root,
# the server runs as the postgres user. Prints the URL of its "postgres" database; stop it
# with scripts/pg-stop.sh DIR, which ends it by the pid it wrote.
#   scripts/pg-start.sh [--fresh] DIR     (--fresh: stop and remove what DIR held first)
set -euo pipefail
fresh=0
if [ "${1:-}" = "--fresh" ]; then
  fresh=1
  shift
fi
dir=$(realpath -m "${1:?usage: pg-start.sh [--fresh] DIR}")
if [ "$fresh" -eq 1 ]; then
  bash "$(dirname "$0")/pg-stop.sh" "$dir"
  rm -rf "$dir"
fi
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "pg-start: no PostgreSQL server found under /usr/lib/postgresql" >&2
  exit 1
fi
as_owner=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  as_owner=(runuser -u postgres --)
fi
mkdir -p "$dir/data" "$dir/socket"
chown "$owner" "$dir" "$dir/data" "$dir/socket"
chmod 0700 "$dir/data" "$dir/socket"
if [ ! -s "$dir/data/PG_VERSION" ]; then
  "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
fi
# Many test databases come and go: fsync off is for this throw-away cluster only.
"${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start \
  -o "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c max_connections=400 -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
  >/dev/null
echo "postgresql:///postgres?host=$dir/socket&user=postgres"
