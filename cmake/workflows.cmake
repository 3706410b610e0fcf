# The workflows of the whole suite (scripts/test.sh): each workflow preset
# that `cmake --workflow --list-presets` lists, but those that CMakePresets.json
# marks as no part of it, "vendor": {"trelvane": {"suite": false}} (quick:
# a part of the other workflows' tests, for the edit loop).
#   cmake -P cmake/workflows.cmake     prints their names, one a line
cmake_minimum_required(VERSION 3.21)
set(root ${CMAKE_CURRENT_LIST_DIR}/..)
execute_process(COMMAND ${CMAKE_COMMAND} --workflow --list-presets WORKING_DIRECTORY ${root}
                OUTPUT_VARIABLE listed RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cmake --workflow --list-presets failed")
endif()
string(REGEX MATCHALL "\n  \"[^\"]+\"" listed "${listed}")

file(READ ${root}/CMakePresets.json presets)
string(JSON count LENGTH "${presets}" workflowPresets)
math(EXPR last "${count} - 1")
set(outside "")
foreach(i RANGE ${last})
  string(JSON name GET "${presets}" workflowPresets ${i} name)
  string(JSON suite ERROR_VARIABLE no_mark GET "${presets}" workflowPresets ${i} vendor trelvane suite)
  if(NOT no_mark AND NOT suite)
    list(APPEND outside ${name})
  endif()
endforeach()

set(suite "")
foreach(name IN LISTS listed)
  string(REGEX REPLACE "^\n  \"([^\"]+)\"$" "\\1" name "${name}")
  if(NOT name IN_LIST outside)
    string(APPEND suite "${name}\n")
  endif()
endforeach()
string(STRIP "${suite}" suite)
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${suite}")
