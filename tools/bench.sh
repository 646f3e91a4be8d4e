#!/usr/bin/env bash
# The benchmark suite: builds what it needs into build/ and prints one table of every figure
# beside its reference measured in the same run (see bench/README.md). --short is the quick
# form that CI runs as the CTest test bench_short.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" --with-tests
# The same settings as the tests' build of tools/test.sh, so the two never rebuild each other.
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_WERROR=ON \
  -DTESSEL_BUILD_TESTS=ON -DTESSEL_BUILD_APP=ON -DTESSEL_SANITIZE= -DTESSEL_FUZZ=OFF >/dev/null
cmake --build "$top/build" -j 4 --target tessel_bench bare_webview tessel-automation
exec "$top/bench/run_suite.sh" "$top/build" "$@"
