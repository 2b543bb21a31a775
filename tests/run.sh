#!/usr/bin/env bash
# Builds Pelko and runs every test: the code layout checked with clang-format,
# the suite in a normal build, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the tests of the look-ahead, the folder cache
# and a threaded walk under ThreadSanitizer, each fuzz target briefly, then
# the Windows build's tests under Wine (tests/run_windows.sh) and the arm64
# and s390x builds' under qemu-user (tests/run_cross.sh). The closing line
# counts them all. Any sanitizer report, in a test or in a Pelko it started,
# fails the run. PELKO_TESTS=linux runs the Linux suites only (a quicker
# round while working; the closing line then says so).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELKO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared

# The fault tests make small ext2 and FAT volumes, mount them (FAT through
# fusefat) and run Pelko under limits and as another user. As root, what they need is installed when missing, so
# that nothing is skipped for want of it.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v tmux >/dev/null || need+=(tmux)
[ -e /usr/lib/x86_64-linux-gnu/cmake/GTest ] || [ -e /usr/lib/cmake/GTest ] || need+=(libgtest-dev libgmock-dev)
command -v clang++ >/dev/null || need+=(clang)
compgen -G '/usr/lib/llvm-14/lib/clang/14*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-14-dev)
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

# Reached only when everything so far passed: the layout, the suite twice,
# the ThreadSanitizer tests, and the four fuzz targets.
passed=$((1 + $(count default) + $(count asan) + $(count tsan) + 4))
if [ "${PELKO_TESTS:-all}" = linux ]; then
  echo "linux: $passed passed, 0 failed (PELKO_TESTS=linux: the Windows and cross builds' tests not run)"
  exit 0
fi

# The Windows build's tests end with ctest's summary ("NN% tests passed, F
# tests failed out of T"), the cross builds' with their own closing line
# ("all: P passed, F failed").
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
status=0
for suite in run_windows run_cross; do
  suite_status=0
  bash "tests/$suite.sh" | tee "$log" || suite_status=$?
  line=$(sed -n 's/^all: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$log" | tail -1)
  if [ -z "$line" ]; then
    line=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$log" \
      | tail -1 | awk '{print $2 - $1, $1}')
  fi
  if [ -z "$line" ]; then
    echo "tests/$suite.sh gave no summary (status $suite_status)" >&2
    exit 1
  fi
  read -r p f <<<"$line"
  passed=$((passed + p))
  failed=$((failed + f))
  [ "$suite_status" -eq 0 ] || status=$suite_status
done
echo "all: $passed passed, $failed failed"
exit "$status"
