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
