# Checks that the example client builds as a board maker builds it, from the
# one file: every #include names a header of the C library or of Linux in
# <...>, and the file compiles alone in an empty directory with no -I.
#   cmake -DCOMPILER=cc -DFLAGS="--target=...;-m32" -DSOURCE=client.c -DWORK=dir -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)

# Headers of ISO C11 and of POSIX that a client may want; Linux's own
# headers are those under linux/ and asm/.
set(system_headers
  assert.h complex.h ctype.h errno.h fenv.h float.h inttypes.h iso646.h limits.h locale.h math.h
  setjmp.h signal.h stdalign.h stdarg.h stdatomic.h stdbool.h stddef.h stdint.h stdio.h stdlib.h
  stdnoreturn.h string.h tgmath.h threads.h time.h uchar.h wchar.h wctype.h
  dirent.h fcntl.h getopt.h poll.h strings.h termios.h unistd.h
  sys/ioctl.h sys/mman.h sys/stat.h sys/time.h sys/types.h)

file(STRINGS ${SOURCE} includes REGEX "^[ \t]*#[ \t]*include")
if(NOT includes)
  message(FATAL_ERROR "${SOURCE}: no #include line found")
endif()
foreach(line IN LISTS includes)
  if(NOT line MATCHES "^#include <([^<>\"]+)>$")
    message(FATAL_ERROR "${SOURCE}: not a system include: ${line}")
  endif()
  set(header ${CMAKE_MATCH_1})
  if(NOT header IN_LIST system_headers AND NOT header MATCHES "^(linux|asm)/")
    message(FATAL_ERROR "${SOURCE}: <${header}> is not a header of the C library or of Linux")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${SOURCE} NAME)
file(COPY ${SOURCE} DESTINATION ${WORK})
execute_process(COMMAND ${COMPILER} ${FLAGS} -std=c11 -Wall -Wextra -pedantic -Werror -fsyntax-only ${name}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${name} does not compile alone with no -I:\n${output}")
endif()
list(LENGTH includes count)
message(STATUS "${name}: ${count} system headers, compiles alone")
