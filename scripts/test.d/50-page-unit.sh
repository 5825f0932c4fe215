#!/usr/bin/env bash
# The page's own tests (Vitest in jsdom): texts, error descriptions, settings, window kinds, the start page.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cd "$here/ui"
exec npx --no-install vitest run --reporter=dot
