# Checks one manual page with mandoc's lint and groff's warnings: any finding
# fails. Without either tool it says so, and the test counts as skipped.
#   cmake -DPAGE=man/xhc410.4 -P check_man_page.cmake
find_program(MANDOC mandoc)
find_program(GROFF groff)
if(NOT MANDOC OR NOT GROFF)
  message("mandoc or groff not found: ${PAGE} not checked")
  return()
endif()
execute_process(COMMAND ${MANDOC} -T lint -W warning ${PAGE} RESULT_VARIABLE lint_rc
                OUTPUT_VARIABLE lint_out ERROR_VARIABLE lint_out)
execute_process(COMMAND ${GROFF} -t -man -ww -z ${PAGE} RESULT_VARIABLE groff_rc
                OUTPUT_VARIABLE groff_out ERROR_VARIABLE groff_out)
if(NOT lint_rc EQUAL 0 OR NOT lint_out STREQUAL "" OR NOT groff_rc EQUAL 0 OR NOT groff_out STREQUAL "")
  message(FATAL_ERROR "${PAGE}:\n${lint_out}${groff_out}")
endif()
