# Every Python file of the project as pyflakes reads it: no unused import
# or variable, no undefined name, no redefinition.
#   cmake -DPYTHON=... -DSOURCE_DIR=... -P check_pyflakes.cmake
# A finding listed in `waived` (the file and pyflakes' message, without
# its line) is reported and passes; any other fails the check, and so does
# a waived finding that is gone, so that the list only shrinks (it is empty).
cmake_minimum_required(VERSION 3.25)
set(waived "")

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.py)
list(FILTER files EXCLUDE REGEX "(^|/)(build[^/]*|node_modules|__pycache__|\\.git)/")
execute_process(COMMAND ${PYTHON} -m pyflakes ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc MATCHES "^[01]$")
  message(FATAL_ERROR "${PYTHON} -m pyflakes did not run (exit ${rc}):\n${out}${err}")
endif()
string(REGEX REPLACE "\n$" "" out "${out}${err}")
set(new "")
set(seen "")
if(out)
  string(REPLACE "\n" ";" findings "${out}")
  foreach(finding IN LISTS findings)
    string(REGEX REPLACE "^([^:]+):[0-9]+:([0-9]+:)? " "\\1: " key "${finding}")
    if(key IN_LIST waived)
      list(APPEND seen "${key}")
      message(STATUS "waived: ${finding}")
    else()
      string(APPEND new "\n  ${finding}")
    endif()
  endforeach()
endif()
foreach(key IN LISTS waived)
  if(NOT key IN_LIST seen)
    string(APPEND new "\n  gone, take it off the list in check_pyflakes.cmake: ${key}")
  endif()
endforeach()
list(LENGTH files count)
if(new)
  message(FATAL_ERROR "pyflakes on ${count} Python files:${new}")
endif()
message(STATUS "${count} Python files: pyflakes finds nothing new")
