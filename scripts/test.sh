#!/usr/bin/env bash
# Runs every test: the native tests under the sanitizers, the tests that need the real application or
# programs in the normal build, then the page's tests.
set -uo pipefail
build=${1:-build}
asan=${2:-build-asan}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
status=0
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

step() { echo; echo "== $*"; }

step "native tests (sanitizers)"
ctest --test-dir "$asan" --output-on-failure -j "$(nproc)" -L 'unit|integration' || status=1

step "application and end-to-end tests"
ctest --test-dir "$build" --output-on-failure -L 'e2e' || status=1

for extra in "$here"/scripts/test.d/*.sh; do
  [ -f "$extra" ] || continue
  step "$(basename "$extra" .sh)"
  bash "$extra" "$build" "$asan" || status=1
done

exit $status
