#!/usr/bin/env bash
# The whole test suite: installs what it needs, builds with warnings as errors, runs the UI unit
# tests, the C++ tests (against a private sshd) and the end-to-end tests in the real program,
# then the C++ tests again under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, and a short libFuzzer run of each parser that takes outside input.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/tools/deps.sh" --with-tests

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

step "UI unit tests"
(cd "$top/ui" && npm test)

step "build"
# The release configuration that tools/run.sh ships (-O3 finds warnings that -O2 does not), with
# the tests and warnings as errors. Every setting is given, whatever an earlier run left cached.
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_WERROR=ON \
  -DTESSEL_BUILD_TESTS=ON -DTESSEL_BUILD_APP=ON -DTESSEL_SANITIZE= -DTESSEL_FUZZ=OFF
cmake --build "$top/build" -j "$jobs"

step "C++ and end-to-end tests"
ctest --test-dir "$top/build" --output-on-failure -j "$jobs"

step "the Linux bundle: install, desktop entry, metadata, Debian package, installed program"
"$top/tests/bundle/check_bundle.sh" "$top/build"

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$top" -B "$top/build-asan" -G Ninja -DTESSEL_WERROR=ON -DTESSEL_BUILD_APP=OFF \
  -DTESSEL_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug
cmake --build "$top/build-asan" -j "$jobs"
# The load run is left out of both sanitizer runs: their allocators keep freed memory on purpose,
# so its memory figures would mean nothing, and it ran above.
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j "$jobs" -LE 'e2e|load'

step "C++ tests under ThreadSanitizer"
# The benchmark is left out: it measures speed, which means nothing under TSan.
cmake -S "$top" -B "$top/build-tsan" -G Ninja -DTESSEL_WERROR=ON -DTESSEL_BUILD_APP=OFF \
  -DTESSEL_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
cmake --build "$top/build-tsan" -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$top/tests/tsan.supp" \
  ctest --test-dir "$top/build-tsan" --output-on-failure -j "$jobs" -LE 'e2e|bench|load'

step "fuzzing every parser of outside input (short run)"
"$top/tools/fuzz.sh" "${TESSEL_FUZZ_SECONDS:-10}"

step "all tests passed"
