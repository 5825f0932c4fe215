#!/usr/bin/env bash
# Runs the benchmarks of a normal build (default "build"). Not part of `make test`.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cmake --build "$build" --target profiles_bench

echo "== profile file: read and write against a plain nlohmann parse and dump"
"$build/bench/profiles_bench" --benchmark_min_time=1

cmake --build "$build" --target startup_runner startup_app_host startup_minimal
bench/startup_bench.sh "$build" 10

cmake --build "$build" --target profile_commands_bench
echo "== list_profiles and save_profile through the command layer, 10,000 profiles in the file"
"$build/bench/profile_commands_bench" --benchmark_min_time=1

cmake --build "$build" --target shell_bench
echo "== serving each embedded asset (decode per request) and dispatching take_pending_link"
"$build/bench/shell_bench" --benchmark_min_time=1

cmake --build "$build" --target vnc_bridge_bench
echo "== VNC bridge: 1 GiB from a TCP source and 1,000 small round trips, beside direct TCP, socat and websockify"
"$build/bench/vnc_bridge_bench"

cmake --build "$build" --target terminal_pump_bench
echo "== terminal output: 256 MiB through a pty to serialised ssh-data payloads, against a raw drain"
"$build/bench/terminal_pump_bench"

cmake --build "$build" --target velmora velmora-headless
echo "== terminal output end to end against a real sshd, in Chromium and in the desktop application, beside xterm.js fed directly; peak memory of the application while 256 MiB and 1 GiB flow"
VELMORA_BUILD_DIR="$build" node bench/terminal_e2e_bench.mjs throughput memory

echo "== terminal input end to end: pastes of 1, 8 and 64 MiB through the X clipboard and Ctrl+Shift+V into cat > file, against ssh 'cat > file' < file, with and without the remote echo, with the memory of the application and of the window's web process; keys through XTEST until their glyph is in the X server's framebuffer, in four states of a terminal window beside xterm on the same X server; 1 KiB pastes to the terminal's rows; ssh in a pty"
VELMORA_BUILD_DIR="$build" node bench/terminal_e2e_bench.mjs paste latency

echo "== VNC window to the screen beside TigerVNC's viewer and beside its page in a Chromium window: a real Xvnc at 1024×768 changing 60 times a second (all of it, scrolling text, a 320×240 region), whole frames in the X server's framebuffer and processor time a frame; keys into the remote desktop until their glyph is on the screen"
VELMORA_BUILD_DIR="$build" node bench/vnc_e2e_bench.mjs
