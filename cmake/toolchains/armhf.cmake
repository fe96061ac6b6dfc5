# Cross build for 32-bit ARM boards (armhf), tested under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(XHC_TARGET_TRIPLET arm-linux-gnueabihf)
set(XHC_QEMU /usr/bin/qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
