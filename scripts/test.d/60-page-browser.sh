#!/usr/bin/env bash
# The page in a real browser: the headless host's browser mode serves it to Chromium, driven by Playwright.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
if [ ! -x "$build/bin/velmora-headless" ]; then
  echo "missing $build/bin/velmora-headless (build it first)" >&2
  exit 1
fi
cd "$here"
# A file is one test for the runner: the terminal keys' table alone types ~470 keys into the application and
# into xterm, about 90 s on a busy machine.
VELMORA_BUILD_DIR="$build" exec node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/browser/
