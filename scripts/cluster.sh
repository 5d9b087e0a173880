#!/usr/bin/env bash
# make cluster: the three-instance demonstration of cluster/demo.py on this machine's
# loopback, with the release binary, a private PostgreSQL and the S3 test server (started
# and stopped here by their pids), HAProxy from Debian in front.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/cluster"
stores="/tmp/tarnwell-cluster-$(echo -n "$root" | md5sum | cut -c1-12)"
rm -rf "$work"
mkdir -p "$work"
bash "$root/scripts/test-stores.sh" start "$stores"
trap 'bash "$root/scripts/test-stores.sh" stop "$stores"' EXIT
python3 "$root/cluster/demo.py" "$root/build/tarnwell" "$stores" "$work"
echo "cluster: passed (logs and result.json in $work)"
