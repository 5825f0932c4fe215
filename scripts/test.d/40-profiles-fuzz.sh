#!/usr/bin/env bash
# Fuzzes the two profile readers (text and parsed value) for a bounded time each, under AddressSanitizer
# and UndefinedBehaviorSanitizer. A crash, a leak, undefined behaviour or a failed round trip fails the run.
# Usage: 40-profiles-fuzz.sh [BUILD_DIR ASAN_BUILD_DIR]; FUZZ_SECONDS (default 60) bounds each target.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build="$here/build-fuzz"
seconds=${FUZZ_SECONDS:-60}

command -v clang++ >/dev/null || { echo "clang++ missing (scripts/setup.sh test installs it)"; exit 1; }
mkdir -p "$build"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_BENCH=OFF -DVELMORA_APP=OFF >"$build/configure.log" 2>&1 ||
    { tail -40 "$build/configure.log"; exit 1; }
fi
cmake --build "$build" --target fuzz_profile_text fuzz_profile_value >"$build/fuzz-build.log" 2>&1 ||
  { tail -60 "$build/fuzz-build.log"; exit 1; }

status=0
for reader in text value; do
  work=$(mktemp -d)
  cp "$here"/profiles/fuzz/corpus/* "$here"/tests/fixtures/profile_one_folder.json "$work/"
  log="$build/fuzz_profile_$reader.log"
  echo "fuzz_profile_$reader: ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
     "$build/profiles/fuzz_profile_$reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=8192 -dict="$here/profiles/fuzz/profile.dict" -artifact_prefix="$build/crash-$reader-" \
       -print_final_stats=1 "$work" >"$log" 2>&1; then
    grep -E '^Done|stat::number_of_executed_units|cov:' "$log" | tail -3
  else
    echo "fuzz_profile_$reader FAILED; the last lines of $log:"
    tail -40 "$log"
    status=1
  fi
  rm -rf "$work"
done
exit $status
