# Cross build for 64-bit ARM Linux (arm64: the Raspberry Pi 3, 4 and 5 and
# most ARM servers) with Debian's g++-aarch64-linux-gnu; its programs run here
# under qemu-aarch64 (Debian: qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PELKO_CROSS_TRIPLET aarch64-linux-gnu)
set(PELKO_QEMU_NAME qemu-aarch64)
set(PELKO_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
