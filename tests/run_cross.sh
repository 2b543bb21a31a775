#!/usr/bin/env bash
# Builds Pelko for two more Linux processors with Debian's cross compilers,
# 64-bit ARM (arm64) and big-endian IBM Z (s390x), and runs their tests under
# qemu-user: the unit tests of the native build and the agreement test, which
# runs the native pelko beside the other build's over the same generated
# trees. Also makes the arm64 .deb with the package-arm64 preset and checks it
# as the native one is checked. As root, what it needs is installed when
# missing. Ends with one line counting every test of both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELKO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
command -v ninja >/dev/null || need+=(ninja-build)
[ -e /usr/lib/x86_64-linux-gnu/cmake/GTest ] || need+=(libgtest-dev)  # the native build
[ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)  # built for each target
command -v aarch64-linux-gnu-g++ >/dev/null || need+=(g++-aarch64-linux-gnu)
command -v s390x-linux-gnu-g++ >/dev/null || need+=(g++-s390x-linux-gnu)
command -v qemu-aarch64 >/dev/null && command -v qemu-s390x >/dev/null || need+=(qemu-user)
command -v python3 >/dev/null || need+=(python3)
command -v lintian >/dev/null || need+=(lintian)
command -v dpkg-deb >/dev/null || need+=(dpkg)
command -v setsid >/dev/null || need+=(util-linux)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
    echo "missing for the cross builds: ${need[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # qemu-user alone, without the binfmt_misc registration it recommends: the
  # tests start each program through qemu themselves.
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The native pelko and make_sample, which the agreement test and the .deb
# check use beside the cross builds.
cmake --preset default -DPELKO_WERROR=ON >/dev/null
cmake --build --preset default -j "$jobs" --target pelko make_sample

# Both cross builds at once, the processors shared between them.
half=$(( (jobs + 1) / 2 ))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for target in arm64 s390x; do
  ( cmake --preset "$target" >/dev/null && cmake --build --preset "$target" -j "$half" ) \
    >"$logs/$target" 2>&1 &
  pids+=($!)
done
CMAKE_BUILD_PARALLEL_LEVEL=$half cmake --workflow --preset package-arm64 >"$logs/package-arm64" 2>&1 &
pids+=($!)
built=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || built=1
done
if [ "$built" -ne 0 ]; then
  cat "$logs"/* >&2
  echo "a cross build failed" >&2
  exit 1
fi

passed=0
failed=0
for target in arm64 s390x; do
  echo "== tests of the $target build, under qemu-user"
  status=0
  ctest --preset "$target" -j "$jobs" | tee "$logs/ctest" || status=$?
  read -r f t < <(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$logs/ctest" | tail -1)
  if [ -z "${t:-}" ]; then
    echo "the $target tests gave no summary (status $status)" >&2
    exit 1
  fi
  passed=$((passed + t - f))
  failed=$((failed + f))
  unset f t
done
echo "all: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
