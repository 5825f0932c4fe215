#!/usr/bin/env bash
# The Debian package: built by `make package` in its own build folder, then inspected, checked and unpacked
# and started by the tests labelled "package" of the normal build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
package_build=${VELMORA_PACKAGE_BUILD:-$here/build-package}
cd "$here"
make --no-print-directory package BUILD_PACKAGE="$package_build" >/dev/null
deb=$(ls -t "$package_build"/velmora_*.deb | head -n 1)
echo "package: $deb"
VELMORA_PACKAGE="$deb" VELMORA_PACKAGE_PROGRAM="$package_build/bin/velmora" \
  exec ctest --test-dir "$build" --output-on-failure -L package
