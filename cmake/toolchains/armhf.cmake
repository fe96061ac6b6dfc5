# Cross build for 32-bit ARM boards (armhf): clang with Debian's arm-linux-gnueabihf cross sysroot
# (libc6-dev-armhf-cross, libstdc++-12-dev-armhf-cross, libgcc-12-dev-armhf-cross,
# binutils-arm-linux-gnueabihf). ctest runs the target's tests under /usr/bin/qemu-arm-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(XHC_TARGET_TRIPLET arm-linux-gnueabihf)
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
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm-static -L /usr/${XHC_TARGET_TRIPLET})
