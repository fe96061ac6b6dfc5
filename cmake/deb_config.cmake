# Read by cpack before it builds each package (CPACK_PROJECT_CONFIG_FILE),
# when the binaries exist.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# The packages install into /usr, and the layout must have been chosen for it:
# the emulator's directory is then under the architecture's multiarch library
# directory, where the loader never looks by itself and for which the DEB
# generator adds no ldconfig calls.
if(NOT CPACK_XHC_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "Debian packages need a build configured with -DCMAKE_INSTALL_PREFIX=/usr "
                      "(this one has ${CPACK_XHC_INSTALL_PREFIX})")
endif()

if(NOT CPACK_XHC_GNU_TYPE)
  return() # the build machine's architecture: dpkg-shlibdeps computes Depends
endif()

# Another architecture: name it, and compute the Depends of each package from
# its binaries with packaging/deb-depends.sh, since dpkg-shlibdeps knows only
# the build machine's own libraries.
execute_process(COMMAND dpkg-architecture -t${CPACK_XHC_GNU_TYPE} -qDEB_HOST_ARCH
                OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                RESULT_VARIABLE failed)
if(failed OR NOT arch)
  message(FATAL_ERROR "No Debian architecture for ${CPACK_XHC_GNU_TYPE} (is dpkg-dev installed?)")
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${arch})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

include(${CPACK_XHC_BINARIES})
foreach(component PROGRAM EMULATOR)
  execute_process(COMMAND sh ${CPACK_XHC_DEPENDS_SCRIPT} ${CPACK_XHC_READELF} ${arch}
                          ${XHC_${component}_FILES}
                  OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The dependencies of the ${component} package could not be computed")
  endif()
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${depends}")
endforeach()
