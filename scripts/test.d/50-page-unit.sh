#!/usr/bin/env bash
# The page's own tests (Vitest in jsdom): texts, error descriptions, settings, window kinds, the start page.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/ui"
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
# The command-map test holds the page's command names against the headless host of that build.
VELMORA_BUILD_DIR="$build" exec npx --no-install vitest run --reporter=dot
