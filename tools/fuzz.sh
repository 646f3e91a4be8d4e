#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each for SECONDS (default 20) from its seed corpus. Findings fail the run.
#   tools/fuzz.sh [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
build="$top/build-fuzz"
# The "fuzz" preset (build-fuzz/) is configured with the tests as well, as a developer's fuzzing
# build is; only the fuzz targets and one small test program are built, the test to show that
# tests link in this build. tests/fuzz/CMakeLists.txt names the targets and writes their list.
(cd "$top" && cmake --preset fuzz >/dev/null)
mapfile -t targets <"$build/tests/fuzz/targets.txt"
(cd "$top" && cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}" bridge_test)
"$build/tests/bridge/bridge_test" --gtest_brief=1
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp "$top/tests/fuzz/corpus/$target/"* "$work/"
  echo "== fuzz_$target for ${seconds}s"
  status=0
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/" -print_final_stats=1 "$work" >"$build/fuzz_$target.log" 2>&1 || status=$?
  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' "$build/fuzz_$target.log" || true
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz_$target.log"
    echo "fuzz_$target failed (exit $status); the input is under $build/"
    exit 1
  fi
done
