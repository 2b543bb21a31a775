#!/usr/bin/env bash
# Builds Pelko and runs every test: the suite in a normal build, then again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target briefly. Any sanitizer report, in a test or in a Pelko it started,
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELKO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared

# The fault tests make small ext2 and FAT volumes, mount them (FAT through
# fusefat) and run Pelko under limits and as another user. As root, what they need is installed when missing, so
# that nothing is skipped for want of it.
need=()
command -v mkfs.ext2 >/dev/null || need+=(e2fsprogs)
command -v prlimit >/dev/null || need+=(util-linux)
command -v mount >/dev/null || need+=(mount)
command -v setpriv >/dev/null || need+=(util-linux)
command -v fusefat >/dev/null || need+=(fusefat)
command -v mkfs.vfat >/dev/null || need+=(dosfstools)
command -v fusermount >/dev/null || command -v fusermount3 >/dev/null || need+=(fuse3)
# A FUSE pass-through of the tests' own (bench/slowfs.c) is built with libfuse 3.
pkg-config --exists fuse3 2>/dev/null || need+=(pkg-config libfuse3-dev)
# The package preset builds with Ninja; the package tests install the .deb
# with dpkg and ask lintian about it, and run the nightly examples' lines.
command -v ninja >/dev/null || need+=(ninja-build)
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v gzip >/dev/null || need+=(gzip)
command -v lintian >/dev/null || need+=(lintian)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# How many tests a preset holds; printed in the closing line.
count() { ctest --preset "$1" -N | sed -n 's/^Total Tests: //p'; }

# The .deb as the package preset makes it, which the default suite checks.
CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset package >/dev/null
cmake --preset default -DPELKO_WERROR=ON >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The sanitizers write their reports under build-asan/sanitizer-reports/
# (the asan test preset sets log_path), so a report from a program whose
# exit code no test looks at still fails the run.
reports=build-asan/sanitizer-reports
cmake --preset asan -DPELKO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --preset asan -j "$jobs" || status=$?
if [ -n "$(ls -A "$reports")" ]; then
  cat "$reports"/*
  echo "sanitizer reports: $(ls "$reports" | wc -l) (in $reports)" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed for the fuzz targets (apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run.sh 5

# Reached only when everything passed: the suite twice, and the four fuzz targets.
echo "all: $(($(count default) + $(count asan) + 4)) passed, 0 failed"
