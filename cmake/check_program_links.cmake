# What a program needs from a board at run time, as its ELF headers say:
#   cmake -DREADELF=<readelf> -DPROGRAM=<file> -DEXPECT=<libs> -P check_program_links.cmake
# EXPECT is the exact list of its NEEDED libraries ("libc.so.6"), or "static":
# no program interpreter and no dynamic section at all.
foreach(var READELF PROGRAM EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_program_links: ${var} not given")
  endif()
endforeach()

execute_process(COMMAND ${READELF} -W --program-headers --dynamic ${PROGRAM}
                OUTPUT_VARIABLE headers ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}: ${errors}")
endif()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${headers}")
set(needed "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" lib "${line}")
  list(APPEND needed "${lib}")
endforeach()
string(REGEX MATCH "[\n ]INTERP[ ]" interp "${headers}")
string(REGEX MATCH "[\n ]DYNAMIC[ ]" dynamic "${headers}")

if(EXPECT STREQUAL "static")
  if(interp OR dynamic OR needed)
    message(FATAL_ERROR "${PROGRAM} is not statically linked (NEEDED: ${needed})\n${headers}")
  endif()
  message(STATUS "${PROGRAM}: statically linked")
elseif(NOT needed STREQUAL EXPECT)
  message(FATAL_ERROR "${PROGRAM} needs [${needed}], expected [${EXPECT}]")
else()
  message(STATUS "${PROGRAM} needs ${needed}")
endif()
