#!/usr/bin/env bash
# Installs the dependencies, builds tessel and starts it. The build has a folder of its own
# (build-run/) with every setting given here, so the tests' build/ (warnings as errors, tests
# on) never changes it and it never changes the tests'.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh"
cmake -S "$top" -B "$top/build-run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_BUILD_TESTS=OFF \
  -DTESSEL_BUILD_APP=ON -DTESSEL_WERROR=OFF -DTESSEL_SANITIZE= -DTESSEL_FUZZ=OFF
cmake --build "$top/build-run"
exec "$top/build-run/src/app/tessel"
