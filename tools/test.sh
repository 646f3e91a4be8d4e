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
# the tests and warnings as errors. Each preset (CMakePresets.json) gives every setting, whatever
# an earlier run left cached; the presets are read from the top folder.
(cd "$top" && cmake --preset test && cmake --build --preset test -j "$jobs")

step "C++ and end-to-end tests"
(cd "$top" && ctest --preset test -j "$jobs")

step "the Linux bundle: install, desktop entry, metadata, Debian package, installed program"
"$top/tests/bundle/check_bundle.sh" "$top/build"

step "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$top" && cmake --preset asan && cmake --build --preset asan -j "$jobs")
# The load run is left out of both sanitizer runs' test presets: their allocators keep freed
# memory on purpose, so its memory figures would mean nothing, and it ran above.
(cd "$top" && ctest --preset asan -j "$jobs")

step "C++ tests under ThreadSanitizer"
(cd "$top" && cmake --preset tsan && cmake --build --preset tsan -j "$jobs")
# The test preset leaves the benchmark out as well: it measures speed, which means nothing under
# TSan. It sets TSAN_OPTIONS with the suppressions in tests/tsan.supp.
(cd "$top" && ctest --preset tsan -j "$jobs")

step "fuzzing every parser of outside input (short run)"
"$top/tools/fuzz.sh" "${TESSEL_FUZZ_SECONDS:-10}"

step "all tests passed"
