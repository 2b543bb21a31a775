# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix).
# The POSIX thread model is required: the win32 one has no std::mutex or
# std::thread. Programs are linked statically, so a .exe needs no MinGW DLLs
# beside it, and are run under Wine when CMake or CTest runs them here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELKO_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_CXX_COMPILER NAMES ${PELKO_MINGW_PREFIX}-g++-posix)
find_program(CMAKE_C_COMPILER NAMES ${PELKO_MINGW_PREFIX}-gcc-posix)
if(NOT CMAKE_CXX_COMPILER OR NOT CMAKE_C_COMPILER)
  message(FATAL_ERROR "no ${PELKO_MINGW_PREFIX}-g++-posix on PATH: the Windows cross compiler comes "
                      "with the Debian package g++-mingw-w64-x86-64-posix (as root: "
                      "apt-get install g++-mingw-w64-x86-64-posix, or run bash tests/run_windows.sh, "
                      "which installs everything the Windows build and its tests need)")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${PELKO_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELKO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs; the test preset gives it its own prefix.
find_program(PELKO_WINE NAMES wine wine64)
if(PELKO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELKO_WINE})
endif()
