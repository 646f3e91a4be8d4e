#!/usr/bin/env bash
# Runs the whole benchmark suite against one test sshd and prints one table.
#
#   bench/run_suite.sh BUILD_DIR [--short]
#
# Uses the sshd named by TESSEL_SSHD_ENV when set (the CTest fixture's), else starts one with
# tests/fixtures/sshd/start.sh and stops it at the end (root, like the tests). The program's
# figures are measured when BUILD_DIR holds the program's automation build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: run_suite.sh BUILD_DIR [--short]}" && pwd)
shift
short=()
[ "${1:-}" = "--short" ] && short=(--short)

work=$(mktemp -d /tmp/tessel-bench.XXXXXX)
own_sshd=""
cleanup() {
    [ -n "$own_sshd" ] && "$top/tests/fixtures/sshd/stop.sh" "$work/sshd" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${TESSEL_SSHD_ENV:-}" ]; then
    "$top/tests/fixtures/sshd/start.sh" "$work/sshd" "$work/sshd.env" >&2
    own_sshd=1
    export TESSEL_SSHD_ENV="$work/sshd.env"
fi

rows="$work/rows.jsonl"
"$build/bench/tessel_bench" "${short[@]}" --rows "$rows" --no-table
if [ -x "$build/src/app/tessel-automation" ]; then
    # The bare web view is the floor of some figures; without it those rows have no reference.
    bare=""
    [ -x "$build/bench/bare_webview" ] && bare="$build/bench/bare_webview"
    TESSEL_AUTOMATION_BIN="$build/src/app/tessel-automation" TESSEL_BARE_WEBVIEW_BIN="$bare" \
        node "$top/bench/program_bench.mjs" "${short[@]}" --rows "$rows"
else
    echo "run_suite: no program build in $build; its figures are left out" >&2
fi
echo
"$build/bench/tessel_bench" --report "$rows"
