# Debian packages, built by "cpack -G DEB" in a build directory for the
# architecture the build is for:
#   lx410fwxx           the program, its manual page, the driver interface's
#                       page xhc410(4), the README and the table of exit codes
#   lx410fwxx-emulator  the driver emulator, its manual page and the demo
set(XHC_MAINTAINER "lx410FWxx developers <lx410fwxx@example.org>")

# Each package carries the copyright file and the changelog in its own
# documentation directory.
set(XHC_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${XHC_CHANGELOG_GZ}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${XHC_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(changelog DEPENDS ${XHC_CHANGELOG_GZ})
add_dependencies(documents changelog)
install(FILES packaging/copyright ${XHC_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lx410fwxx COMPONENT program)
install(FILES packaging/copyright ${XHC_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lx410fwxx-emulator COMPONENT emulator)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lx410fwxx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${XHC_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL program emulator)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE lx410fwxx)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${XHC_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from the binaries: dpkg-shlibdeps for the build machine's own
# architecture; cmake/deb_config.cmake for any other (at cpack time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME lx410fwxx)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"serial ROM utility for TZ4410 and TZ4420 USB 3.0 host controllers
lx410FWxx programs the SPI flash from which a TZ4410 or TZ4420 xHCI host
controller loads its firmware and the board's settings (PCI subsystem IDs,
EUI-64, PHY and port settings). It writes a ROM image built from a firmware
file, a configuration file and an EUI-64 file to one controller or to all of
them, verifies, dumps and erases the flash, and lists the controllers with
their flash parts and stored settings. Every outcome is a documented exit code,
for production-line scripts.")

set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME lx410fwxx-emulator)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_EMULATOR_DEPENDS program)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_EMULATOR_DESCRIPTION
"driver emulator for the lx410FWxx serial ROM utility
A shared library, loaded with LD_PRELOAD into the unchanged lx410FWxx, that
stands in for the kernel driver of the TZ4410 and TZ4420 host controllers: it
models the driver's device node, the controllers on a PCI bus and their flash
parts, with faults, virtual time and a trace of every request given in a small
configuration file. It lets the utility be tried and tested without a board;
the package includes a demonstration.")

# The target's Debian architecture and, for a foreign one, the dependencies
# are settled when cpack runs, once the binaries exist (cmake/deb_config.cmake).
if(CMAKE_CXX_COMPILER_TARGET)
  set(CPACK_XHC_GNU_TYPE ${CMAKE_CXX_COMPILER_TARGET})
elseif(XHC_M32)
  set(CPACK_XHC_GNU_TYPE i686-linux-gnu)
else()
  set(CPACK_XHC_GNU_TYPE "")
endif()
set(CPACK_XHC_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_XHC_READELF ${CMAKE_READELF})
set(CPACK_XHC_DEPENDS_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/deb-depends.sh)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackBinaries.cmake CONTENT
"set(XHC_PROGRAM_FILES \"$<TARGET_FILE:lx410FWxx>\")
set(XHC_EMULATOR_FILES \"$<TARGET_FILE:xhc410emu>\")
")
set(CPACK_XHC_BINARIES ${CMAKE_BINARY_DIR}/CPackBinaries.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/deb_config.cmake)

include(CPack)
