#!/bin/sh
# Builds the program for a local dashboard and the bare web view, then runs
# the benchmark. Extra arguments go to bench.py (for example --runs 7, --quick);
# with --timeline first, the rest go to timeline.py (one start, step by step).
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$source_dir/build/bench"
port=${TOVANE_BENCH_PORT:-28543}

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTOVANE_TEST_PORT="$port" >/dev/null
cmake --build "$build_dir" --parallel 2 --target tovane-desktop tovane-desktop-e2e bench-bare-webview >/dev/null

e2e_dir="$build_dir/tests/e2e"
script=bench.py
if [ "${1:-}" = --timeline ]; then
  script=timeline.py
  shift
fi
exec /usr/bin/python3 "$source_dir/bench/$script" \
  --program "$build_dir/tests/e2e/tovane-desktop-e2e" \
  --product "$build_dir/src/tovane-desktop" \
  --bare "$build_dir/bench/bench-bare-webview" \
  --cert "$e2e_dir/trusted-cert.pem" --key "$e2e_dir/trusted-key.pem" \
  --port "$port" "$@"
