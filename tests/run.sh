#!/usr/bin/env bash
# Builds Pelko and runs every test: the code layout checked with clang-format,
# the suite in a normal build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests of the look-ahead, the folder cache
# and a threaded walk under ThreadSanitizer, then each fuzz target briefly.
# Any sanitizer report, in a test or in a Pelko it started, fails the run.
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
# The layout check uses Debian 12's clang-format, 14: another version lays
# some lines out otherwise.
command -v clang-format-14 >/dev/null || need+=(clang-format-14)
if [ ${#need[@]} -gt 0 ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

# How many tests a preset holds; printed in the closing line.
count() { ctest --preset "$1" -N | sed -n 's/^Total Tests: //p'; }

# Runs a sanitizer preset's tests. The test preset sets log_path under
# <build>/sanitizer-reports/, so a report from a program whose exit code no
# test looks at still fails the run.
sanitized_tests() {
  local preset=$1 reports=$2 status=0
  rm -rf "$reports"
  mkdir -p "$reports"
  ctest --preset "$preset" -j "$jobs" || status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    cat "$reports"/*
    echo "sanitizer reports: $(ls "$reports" | wc -l) (in $reports)" >&2
    exit 1
  fi
  [ "$status" -eq 0 ] || exit "$status"
}

# Every C and C++ file of the tree laid out as .clang-format says.
if ! command -v clang-format-14 >/dev/null; then
  echo "clang-format-14 is needed for the layout check (apt-get install clang-format-14)" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard -- '*.cc' '*.h' '*.c'
else
  find . -path './build*' -prune -o -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -print0
fi | xargs -0 clang-format-14 --dry-run -Werror

# The .deb as the package preset makes it, which the default suite checks.
CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset package >/dev/null
cmake --preset default -DPELKO_WERROR=ON >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan -DPELKO_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
sanitized_tests asan build-asan/sanitizer-reports

# ThreadSanitizer: the preset builds only the program and the tests whose
# threads share state (the look-ahead's, the folder cache's) and the walk
# whose look-ahead threads go to work on a slow FUSE drive.
cmake --preset tsan -DPELKO_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs"
sanitized_tests tsan build-tsan/sanitizer-reports

if ! command -v clang++ >/dev/null; then
  echo "clang++ is needed for the fuzz targets (apt-get install clang libclang-rt-14-dev)" >&2
  exit 1
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash fuzz/run.sh 5

# Reached only when everything passed: the layout, the suite twice, the
# ThreadSanitizer tests, and the four fuzz targets.
echo "all: $((1 + $(count default) + $(count asan) + $(count tsan) + 4)) passed, 0 failed"
