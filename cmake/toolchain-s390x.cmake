# Linux on s390x, big-endian, where the portable kernel scans: cross-built,
# and run under qemu-user with the target's libraries from the cross
# compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(kavro_triple s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-sysroot.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu)
