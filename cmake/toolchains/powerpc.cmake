# Cross build for 32-bit big-endian PowerPC boards, tested under qemu-ppc-static.
set(CMAKE_SYSTEM_PROCESSOR ppc)
set(XHC_TARGET_TRIPLET powerpc-linux-gnu)
set(XHC_QEMU /usr/bin/qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)

# Secure PLT: no writable and executable segment.
set(CMAKE_C_FLAGS_INIT "-msecure-plt")
set(CMAKE_CXX_FLAGS_INIT "-msecure-plt")
# clang does not find the PowerPC cross libraries and start files by itself.
set(XHC_CROSS_LIBDIR /usr/${XHC_TARGET_TRIPLET}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-B${XHC_CROSS_LIBDIR} -L${XHC_CROSS_LIBDIR}")
