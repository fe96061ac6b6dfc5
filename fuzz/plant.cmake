# xhc_plant(plant source output): writes the planted copy of a source file
# (only when it changes, so that a configure run rebuilds nothing else). A
# plant names its targets and source and holds one or more replacements:
#   @@ from
#   <lines as they stand in the source>
#   @@ to
#   <the lines that replace them>
# Each "from" block must occur in the source exactly once, so that a plant
# that no longer fits its source fails the configuration instead of planting
# nothing.
function(xhc_plant PLANT SOURCE OUTPUT)
  file(READ "${PLANT}" plant)
  file(READ "${SOURCE}" text)
  string(FIND "${plant}" "@@ from\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PLANT}: no \"@@ from\" block")
  endif()
  while(NOT at EQUAL -1)
    string(SUBSTRING "${plant}" ${at} -1 plant)
    string(LENGTH "@@ from\n" skip)
    string(SUBSTRING "${plant}" ${skip} -1 plant)
    string(FIND "${plant}" "@@ to\n" to)
    if(to EQUAL -1)
      message(FATAL_ERROR "${PLANT}: a \"@@ from\" block without its \"@@ to\"")
    endif()
    string(SUBSTRING "${plant}" 0 ${to} from)
    string(LENGTH "@@ to\n" skip)
    math(EXPR rest "${to} + ${skip}")
    string(SUBSTRING "${plant}" ${rest} -1 plant)
    string(FIND "${plant}" "@@ from\n" at)
    if(at EQUAL -1)
      set(into "${plant}")
    else()
      string(SUBSTRING "${plant}" 0 ${at} into)
    endif()
    # The block must stand once in the source.
    string(FIND "${text}" "${from}" first)
    string(FIND "${text}" "${from}" last REVERSE)
    if(first EQUAL -1)
      message(FATAL_ERROR "${PLANT}: this block is not in ${SOURCE}:\n${from}")
    endif()
    if(NOT first EQUAL last)
      message(FATAL_ERROR "${PLANT}: this block stands more than once in ${SOURCE}:\n${from}")
    endif()
    string(REPLACE "${from}" "${into}" text "${text}")
  endwhile()
  set(old "")
  if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
  endif()
endfunction()
