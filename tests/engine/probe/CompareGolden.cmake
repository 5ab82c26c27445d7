# Runs the engine probe (PROBE) with ARGS (one string, "random 1 40") and requires its output to equal
# GOLDEN, the probe's output as the engine gave it when the file was written.
# On a difference it names the first line that differs and the case or run
# around it, and leaves the whole output in ACTUAL for a diff.
#
# With -DUPDATE=ON it writes the output to GOLDEN instead. That is for a
# change of results that is meant, never to make a failing test pass: build
# the target update_engine_golden and commit the files with the change.
separate_arguments(ProbeArgs UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${PROBE} ${ProbeArgs} OUTPUT_VARIABLE Actual RESULT_VARIABLE Rc)
if(NOT Rc EQUAL 0)
  message(FATAL_ERROR "${PROBE} ${ARGS} exited with ${Rc}")
endif()
if(UPDATE)
  file(WRITE ${GOLDEN} "${Actual}")
  message(STATUS "wrote ${GOLDEN}")
  return()
endif()
file(READ ${GOLDEN} Expected)
if(Actual STREQUAL Expected)
  string(LENGTH "${Actual}" Length)
  message(STATUS "identical: ${Length} bytes")
  return()
endif()
file(WRITE ${ACTUAL} "${Actual}")
string(REPLACE "\n" ";" ActualLines "${Actual}")
string(REPLACE "\n" ";" ExpectedLines "${Expected}")
set(LineNumber 0)
set(Section "the start")
foreach(A B IN ZIP_LISTS ActualLines ExpectedLines)
  math(EXPR LineNumber "${LineNumber} + 1")
  if(NOT A STREQUAL B)
    set(Hint "")
    if(B MATCHES "^recording ")
      set(Hint "\nan input recording differs: dialgen changed, not (yet) the engine")
    endif()
    message(FATAL_ERROR "output differs from ${GOLDEN} at line ${LineNumber}, "
      "in ${Section}:\n  expected: ${B}\n  engine:   ${A}${Hint}\n"
      "whole output: ${ACTUAL}")
  endif()
  if(B MATCHES "^# ")
    set(Section "'${B}'")
  endif()
endforeach()
message(FATAL_ERROR "output differs from ${GOLDEN} in length; whole output: ${ACTUAL}")
