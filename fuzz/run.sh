#!/usr/bin/env bash
# Runs every fuzz target built in build-fuzz (the "fuzz" preset) for SECONDS
# each, starting from the seed inputs in fuzz/corpus/<target>/. Inputs the
# fuzzer finds interesting are kept in build-fuzz/fuzz-work/corpus/, never in
# the seeds; an input that makes a target fail is saved under
# build-fuzz/fuzz-work/artifacts/ and the script exits non-zero.
#
#   bash fuzz/run.sh [SECONDS] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
shift || true
build=build-fuzz
work=$build/fuzz-work

for target in settings dos_path console record_check; do
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target/
  log=$work/$target.log
  mkdir -p "$corpus" "$artifacts"
  # -timeout: one input taking longer is a hang, and fails like a crash.
  if ! "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$@" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: ${target}_fuzz failed; the input is in $artifacts" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz: ${target}_fuzz ran ${runs:-?} inputs in ${seconds}s, no fault"
done
