#!/usr/bin/env bash
# The benchmark suite: builds what it needs into build/ and prints one table of every figure
# beside its reference measured in the same run (see bench/README.md). --short is the quick
# form that CI runs as the CTest test bench_short.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" --with-tests
cmake -S "$top" -B "$top/build" -G Ninja -DTESSEL_WERROR=ON >/dev/null
cmake --build "$top/build" -j 4 --target tessel_bench bare_webview tessel-automation
exec "$top/bench/run_suite.sh" "$top/build" "$@"
