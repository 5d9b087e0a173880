#!/usr/bin/env bash
# Copies the web client's UI libraries from npm into client/vendor/, at the versions pinned
# in client/package-lock.json, with their licences. The copies are committed, so neither the
# build nor the server needs npm; run this only to change a version:
#   scripts/vendor-client.sh            re-copy the pinned versions
#   scripts/vendor-client.sh --latest   move the pins to the newest releases, then copy
set -euo pipefail
cd "$(dirname "$0")/../client"

if [ "${1:-}" = "--latest" ]; then
  npm install --ignore-scripts --no-audit --no-fund --save-exact preact@latest htm@latest
fi
npm ci --ignore-scripts --no-audit --no-fund

out=vendor
mkdir -p "$out"
strip_map() { sed -e '/^\/\/# sourceMappingURL=/d'; }
strip_map < node_modules/preact/dist/preact.mjs > "$out/preact.mjs"
# The hooks import the bare name "preact"; a relative path needs no import map (which an
# inline script would be, and the page's policy allows none).
strip_map < node_modules/preact/hooks/dist/hooks.mjs |
  sed -e 's/from"preact"/from".\/preact.mjs"/g; s/from "preact"/from ".\/preact.mjs"/g' > "$out/hooks.mjs"
strip_map < node_modules/htm/dist/htm.mjs > "$out/htm.mjs"
cp node_modules/preact/LICENSE "$out/LICENSE-preact.txt"
cp node_modules/htm/LICENSE "$out/LICENSE-htm.txt"
{
  echo "Copied by scripts/vendor-client.sh from npm; do not edit by hand."
  for p in preact htm; do
    echo "$p $(node -p "require('./node_modules/$p/package.json').version")"
  done
} > "$out/VERSIONS.txt"
if grep -q 'from"preact"\|from "preact"' "$out/hooks.mjs"; then
  echo "vendor-client: hooks still import the bare name preact" >&2
  exit 1
fi
echo "vendored into client/$out:"; cat "$out/VERSIONS.txt"
