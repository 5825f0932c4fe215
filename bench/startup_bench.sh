#!/usr/bin/env bash
# Start-up time of the application against a minimal WebKitGTK window, on a private X server (no window
# manager) and session bus.
#   bench/startup_bench.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
for t in startup_runner startup_app_host startup_minimal; do
  [ -x "$build/bench/$t" ] || { echo "missing $build/bench/$t (build with VELMORA_BENCH=ON)"; exit 1; }
done
scratch=$(mktemp -d)
display=
for n in $(seq 90 130); do
  [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { display=$n; break; }
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }
Xvfb :$display -screen 0 1600x1000x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X$display ] && break; sleep 0.05; done
mkdir -p "$scratch/home"
echo "== start-up: exec to the window mapped and to the page's first command ($runs runs each)"
HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache" \
  DISPLAY=:$display GDK_BACKEND=x11 NO_AT_BRIDGE=1 \
  dbus-run-session -- "$build/bench/startup_runner" "$runs" "$build/bench/startup_app_host" "$build/bench/startup_minimal"
