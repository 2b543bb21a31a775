#!/usr/bin/env bash
# Builds the Windows programs with MinGW-w64 and runs their tests under Wine:
# a fresh Wine prefix in build-windows/ (made quietly, with no GUI), the test
# drives mapped in its dosdevices/, one wineserver kept up (wineserver -p)
# for the whole run so that each test program does not pay Wine's start-up,
# then ctest on the windows preset; extra arguments go to ctest. As root, the cross compiler and Wine are installed when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${PELKO_JOBS:-$(nproc 2>/dev/null || echo 2)}
[ "$jobs" -gt 8 ] && jobs=8

# What the Windows build needs from Debian: CMake and the Linux build's tools
# (the agreement test runs the Linux pelko), the compiler with POSIX threads
# (the win32 thread model has no std::mutex), GoogleTest's sources, and Wine
# (wine64 runs the programs; wine gives the wine and wineserver commands).
need_windows_tools() {
  local need=()
  command -v cmake >/dev/null || need+=(cmake)
  command -v g++ >/dev/null || need+=(g++)
  command -v make >/dev/null || need+=(make)
  [ -e /usr/lib/x86_64-linux-gnu/cmake/GTest ] || need+=(libgtest-dev)  # the Linux pelko's build
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
  [ -e /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
  command -v wine >/dev/null || need+=(wine)
  [ -e /usr/lib/wine/wine64 ] || need+=(wine64)
  command -v tmux >/dev/null || need+=(tmux)
  command -v ninja >/dev/null || need+=(ninja-build)  # the package-windows preset
  command -v flock >/dev/null || need+=(util-linux)
  command -v python3 >/dev/null || need+=(python3)
  if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
      echo "missing for the Windows build: ${need[*]}" >&2
      return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
  fi
}

run_windows_tests() {
  need_windows_tools
  # The agreement test runs the Linux build's pelko beside pelko.exe, and
  # the Linux side lays out the names both builds are held to.
  cmake --preset default -DPELKO_WERROR=ON >/dev/null
  cmake --build --preset default -j "$jobs" --target pelko name_cases_tree
  cmake --preset windows -DPELKO_WERROR=ON >/dev/null
  cmake --build --preset windows -j "$jobs"

  # The same prefix the test preset names, made fresh for each run.
  export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  rm -rf "$WINEPREFIX" "$WINEPREFIX.lock" build-windows/wine-drives
  local started=$SECONDS
  bash tests/windows/prefix.sh start d="$PWD/build-windows/wine-drives/d"
  echo "wine prefix made and its session started in $((SECONDS - started)) s"

  # ctest starts and stops the same session around the tests as well (the
  # WinePrefix fixture), so that ctest --preset windows alone works too.
  local status=0
  ctest --preset windows -j "$jobs" "$@" || status=$?
  bash tests/windows/prefix.sh stop
  return "$status"
}

run_windows_tests "$@"
