# What the cross builds for other Linux processors share; each toolchain file
# beside this one sets PELKO_CROSS_TRIPLET (Debian's name for the target, as in
# g++-aarch64-linux-gnu) and CMAKE_SYSTEM_PROCESSOR, then includes this file.
# The compiler is Debian's cross compiler; its C library lives in
# /usr/<triplet>, where qemu-user finds it to run the programs built here.
set(CMAKE_SYSTEM_NAME Linux)

string(REPLACE "_" "-" pelko_cross_package ${PELKO_CROSS_TRIPLET})
find_program(CMAKE_CXX_COMPILER NAMES ${PELKO_CROSS_TRIPLET}-g++)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "no ${PELKO_CROSS_TRIPLET}-g++ on PATH: the cross compiler comes with "
                      "the Debian package g++-${pelko_cross_package} "
                      "(apt-get install g++-${pelko_cross_package})")
endif()
find_program(CMAKE_C_COMPILER NAMES ${PELKO_CROSS_TRIPLET}-gcc)
find_program(CMAKE_STRIP NAMES ${PELKO_CROSS_TRIPLET}-strip)

set(PELKO_CROSS_SYSROOT /usr/${PELKO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${PELKO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the test programs when CMake or CTest runs them here. They
# are started through the target's own dynamic loader from the cross
# compiler's folder rather than with qemu's -L: that option makes every
# absolute path that also exists in that folder ("/" itself, for one) open
# there instead, and Pelko looks up paths from "/".
find_program(PELKO_QEMU NAMES ${PELKO_QEMU_NAME})
if(PELKO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PELKO_QEMU} ${PELKO_CROSS_SYSROOT}/lib/${PELKO_CROSS_LOADER}
      --library-path ${PELKO_CROSS_SYSROOT}/lib)
endif()
