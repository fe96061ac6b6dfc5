# Cross build for 32-bit big-endian PowerPC boards: clang with Debian's powerpc-linux-gnu cross sysroot
# (libc6-dev-powerpc-cross, libstdc++-12-dev-powerpc-cross, libgcc-12-dev-powerpc-cross,
# binutils-powerpc-linux-gnu). ctest runs the target's tests under /usr/bin/qemu-ppc-static.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc)

set(XHC_TARGET_TRIPLET powerpc-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${XHC_TARGET_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${XHC_TARGET_TRIPLET})
# Secure PLT: no writable and executable segment.
set(CMAKE_C_FLAGS_INIT "-msecure-plt")
set(CMAKE_CXX_FLAGS_INIT "-msecure-plt")
# clang does not find the PowerPC cross libraries and start files by itself.
set(XHC_CROSS_LIBDIR /usr/${XHC_TARGET_TRIPLET}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
set(CMAKE_FIND_ROOT_PATH /usr/${XHC_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's own binutils strip and read the installed program.
set(CMAKE_STRIP /usr/bin/${XHC_TARGET_TRIPLET}-strip)
set(CMAKE_READELF /usr/bin/${XHC_TARGET_TRIPLET}-readelf)

# qemu-user-static hands its environment (LD_PRELOAD included) to the guest.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-ppc-static -L /usr/${XHC_TARGET_TRIPLET})
