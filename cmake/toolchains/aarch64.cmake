# Cross build for 64-bit ARM boards (arm64), tested under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(XHC_TARGET_TRIPLET aarch64-linux-gnu)
set(XHC_QEMU /usr/bin/qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
