#!/usr/bin/env bash
# The benchmark suite: builds what it needs into build/ and prints one table of every figure
# beside its reference measured in the same run (see bench/README.md). --short is the quick
# form that CI runs as the CTest test bench_short.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" --with-tests
# The "bench" preset is the tests' build of tools/test.sh, so the two never rebuild each other;
# its build preset builds the benchmark's programs, 4 jobs at a time.
(cd "$top" && cmake --preset bench >/dev/null && cmake --build --preset bench)
exec "$top/bench/run_suite.sh" "$top/build" "$@"
