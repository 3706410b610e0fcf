# trelvane_find_tool(VAR NAME... [LABELS label...]): finds a program the tests
# need. When it is missing, a test named missing_<NAME> fails and says how to
# install it, so that a check never disappears without a word.
function(trelvane_find_tool var)
  cmake_parse_arguments(PARSE_ARGV 1 T "" "" "LABELS")
  find_program(${var} NAMES ${T_UNPARSED_ARGUMENTS})
  list(GET T_UNPARSED_ARGUMENTS 0 name)
  if(NOT ${var} AND NOT TEST missing_${name})
    add_test(NAME missing_${name} COMMAND ${CMAKE_COMMAND} -DTOOL=${name}
             -P ${PROJECT_SOURCE_DIR}/cmake/missing_tool.cmake)
    set_tests_properties(missing_${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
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
    set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${TRELVANE_WINE_ENV}" FIXTURES_REQUIRED wine)
  endif()
endfunction()
