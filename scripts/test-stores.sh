#!/usr/bin/env bash
# The shared stores of the test run's second pass: a private PostgreSQL (DIR/pg, see
# pg-start.sh) and the S3 test server (DIR/s3, see s3-start.sh), started fresh, or stopped
# by their pids. The e2e fixture finds both through TARNWELL_TEST_STORES=DIR.
#   scripts/test-stores.sh start|stop DIR
set -euo pipefail
here=$(dirname "$0")
dir=$(realpath -m "${2:?usage: test-stores.sh start|stop DIR}")
case "$1" in
  start)
    bash "$here/pg-start.sh" --fresh "$dir/pg" >/dev/null
    bash "$here/s3-start.sh" --fresh "$dir/s3" >/dev/null
    echo "PostgreSQL on $dir/pg/socket, S3 at $(cat "$dir/s3/endpoint")"
    ;;
  stop)
    status=0
    bash "$here/s3-stop.sh" "$dir/s3" || status=1
    bash "$here/pg-stop.sh" "$dir/pg" || status=1
    exit $status
    ;;
  *)
    echo "usage: test-stores.sh start|stop DIR" >&2
    exit 2
    ;;
esac
