# Cross build for IBM Z Linux (s390x), the big-endian target: a program that
# took a record's numbers in the processor's own byte order would show it
# here. Debian's g++-s390x-linux-gnu; its programs run here under qemu-s390x
# (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(PELKO_CROSS_TRIPLET s390x-linux-gnu)
set(PELKO_QEMU_NAME qemu-s390x)
set(PELKO_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
