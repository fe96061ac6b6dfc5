# Cross build for 64-bit big-endian IBM Z (s390x), tested under qemu-s390x-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(XHC_TARGET_TRIPLET s390x-linux-gnu)
set(XHC_QEMU /usr/bin/qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
