#!/usr/bin/env bash
# Builds the fuzz targets and runs each one for longer than the test command
# does (default 600 seconds each), keeping what it learns in
# build-fuzz/fuzz-work/ for the next run.
#
#   bash bench/fuzz-long.sh [SECONDS] [libFuzzer options, e.g. -fork=4]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)"
seconds=${1:-600}
shift || true
bash fuzz/run.sh "$seconds" "$@"
