include(${CMAKE_CURRENT_LIST_DIR}/Tools.cmake)

# Tiers. The quick workflow runs the quick tier on every edit, in about a
# minute on two cores: the tests labelled quick (the conformance vectors,
# the fuzz replay) and those labelled unit, host or python but not package
# (quick as a whole: gtest_discover_tests cannot give its tests a second
# label, and a folder's LABELS property misses tests with a
# WORKING_DIRECTORY). The whole suite (scripts/test.sh) runs every test of
# every workflow.

# trelvane_test(NAME name COMMAND command...
#               [LABELS label...] [NEEDS program...] [PYTHON_MODULES module...]
#               [FIXTURES fixture...] [SETUP fixture] [ENVIRONMENT var=value...]
#               [WORKING_DIRECTORY dir] [PROPERTIES property value...])
# registers a test with its labels and what it needs. NEEDS names programs
# as cmake/Tools.cmake finds them (the command takes their paths from
# TRELVANE_TOOL_<id>, after trelvane_find_programs); PYTHON_MODULES names
# modules that TRELVANE_PYTHON must import. When one is missing, the test
# of that name fails instead, saying
#   "name: X, Y not found: run scripts/deps.sh test"
# so that no check disappears without a word. It keeps its labels and its
# fixtures (FIXTURES: FIXTURES_REQUIRED, SETUP: FIXTURES_SETUP), so that
# what depends on it does not run either. PROPERTIES go to the real test.
function(trelvane_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SETUP;WORKING_DIRECTORY"
                        "COMMAND;LABELS;NEEDS;PYTHON_MODULES;FIXTURES;ENVIRONMENT;PROPERTIES")
  trelvane_find_programs(${arg_NEEDS})
  set(missing "")
  foreach(name IN LISTS arg_NEEDS)
    string(MAKE_C_IDENTIFIER "${name}" id)
    if(NOT TRELVANE_TOOL_${id})
      list(APPEND missing ${name})
    endif()
  endforeach()
  foreach(module IN LISTS arg_PYTHON_MODULES)
    trelvane_python_has(${module} found)
    if(NOT found)
      list(APPEND missing "Python module ${module} (for ${TRELVANE_PYTHON})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    add_test(NAME ${arg_NAME} COMMAND ${CMAKE_COMMAND}
             "-DMESSAGE=${arg_NAME}: ${missing} not found: run scripts/deps.sh test"
             -P ${PROJECT_SOURCE_DIR}/cmake/missing.cmake)
  else()
    if(arg_WORKING_DIRECTORY)
      set(arg_WORKING_DIRECTORY WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
    endif()
    add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} ${arg_WORKING_DIRECTORY})
    if(arg_ENVIRONMENT)
      set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${arg_ENVIRONMENT}")
    endif()
    if(arg_PROPERTIES)
      set_tests_properties(${arg_NAME} PROPERTIES ${arg_PROPERTIES})
    endif()
  endif()
  set_tests_properties(${arg_NAME} PROPERTIES LABELS "${arg_LABELS}")
  if(arg_FIXTURES)
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_REQUIRED "${arg_FIXTURES}")
  endif()
  if(arg_SETUP)
    set_tests_properties(${arg_NAME} PROPERTIES FIXTURES_SETUP ${arg_SETUP})
  endif()
endfunction()

# trelvane_python_has(MODULE VAR): whether TRELVANE_PYTHON imports MODULE
# (a module found is remembered; a missing one is looked for again at the
# next configuration, after scripts/deps.sh test).
function(trelvane_python_has module var)
  string(MAKE_C_IDENTIFIER "${TRELVANE_PYTHON}:${module}" key)
  if(NOT TRELVANE_PYTHON_HAS_${key})
    execute_process(COMMAND ${TRELVANE_PYTHON} -c "import ${module}"
                    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(NOT failed)
      set(TRELVANE_PYTHON_HAS_${key} TRUE CACHE INTERNAL "")
    endif()
  endif()
  set(${var} ${TRELVANE_PYTHON_HAS_${key}} PARENT_SCOPE)
endfunction()

# trelvane_wine_tests(TEST...): under Wine, the tests share one prefix in the
# build tree, made once by the setup test wine_prefix (a new prefix reports
# its creation on stderr, and two tests must not race to make it).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  set(TRELVANE_WINE_ENV "WINEDEBUG=-all;WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix")
  add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(wine_prefix PROPERTIES LABELS windows FIXTURES_SETUP wine
                       ENVIRONMENT "${TRELVANE_WINE_ENV}")
endif()
function(trelvane_wine_tests)
  if(TRELVANE_WINE_ENV)
    set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "${TRELVANE_WINE_ENV}")
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()
