# Cross build for 64-bit ARM boards (arm64): clang with Debian's aarch64-linux-gnu cross sysroot
# (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross, libgcc-12-dev-arm64-cross,
# binutils-aarch64-linux-gnu). ctest runs the target's tests under /usr/bin/qemu-aarch64-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(XHC_TARGET_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${XHC_TARGET_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${XHC_TARGET_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${XHC_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's own binutils strip and read the installed program.
set(CMAKE_STRIP /usr/bin/${XHC_TARGET_TRIPLET}-strip)
set(CMAKE_READELF /usr/bin/${XHC_TARGET_TRIPLET}-readelf)

# qemu-user-static hands its environment (LD_PRELOAD included) to the guest.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static -L /usr/${XHC_TARGET_TRIPLET})
