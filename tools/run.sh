#!/usr/bin/env bash
# Installs the dependencies, builds tessel and starts it. The build has a folder of its own
# (build-run/, the "run" preset of CMakePresets.json, which gives every setting), so the tests'
# build/ (warnings as errors, tests on) never changes it and it never changes the tests'.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
(cd "$top" && cmake --preset run && cmake --build --preset run)
exec "$top/build-run/src/app/tessel"
