#!/usr/bin/env bash
# Builds Pelko, lays out the bundled sample installation in build/sample and
# runs Pelko there, as a system operator would: from its own folder.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc 2>/dev/null || echo 2)" --target pelko make_sample
build/sample/make_sample build/pelko build/sample-run
cd build/sample-run
status=0
./pelko || status=$?
echo "Pelko ended with exit code $status. The sample is in build/sample-run."
