# What every cross build shares: clang for XHC_TARGET_TRIPLET with Debian's
# cross sysroot in /usr/<triplet> (libc6-dev-ARCH-cross,
# libstdc++-12-dev-ARCH-cross, libgcc-12-dev-ARCH-cross, binutils-<triplet>),
# and ctest running the target's tests under XHC_QEMU (qemu-user-static).
# The toolchain files set both, and the processor, before including it.
set(CMAKE_SYSTEM_NAME Linux)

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
set(CMAKE_CROSSCOMPILING_EMULATOR ${XHC_QEMU} -L /usr/${XHC_TARGET_TRIPLET})
