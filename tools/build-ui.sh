#!/bin/sh
# Builds the web UI into ui/build; installs its packages from the lock file when missing.
set -eu
cd "$1"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run build
