# Programs the build and the tests run, found by name. LLVM's are found
# under Debian's names for the LLVM version the project uses (clang-14),
# else under their plain names (clang): that version is written here only.
# Toolchain files include this file too; it finds nothing by itself.
#
#   trelvane_find_llvm(VAR NAME [find_program options...])
#   trelvane_find_programs(NAME...)
#       each NAME's path in the cache variable TRELVANE_TOOL_<id> (id: NAME
#       as a C identifier, clang-cl -> TRELVANE_TOOL_clang_cl), or
#       TRELVANE_TOOL_<id>-NOTFOUND; LLVM's names go through
#       trelvane_find_llvm. trelvane_test(NEEDS NAME...) takes the same names.
#   trelvane_require(WHAT VAR...)
#       stops the configuration when a VAR (what find_path, find_library or
#       find_package set) says not found, naming WHAT and what installs it;
#       for what the tests cannot be built without (a missing program fails
#       its test instead: cmake/Testing.cmake)
set(TRELVANE_LLVM_VERSION 14)
set(TRELVANE_LLVM_PROGRAMS clang clang++ clang-cl clang-format lld-link llvm-dlltool llvm-lib)
macro(trelvane_find_llvm var name)
  find_program(${var} NAMES ${name}-${TRELVANE_LLVM_VERSION} ${name} ${ARGN})
endmacro()
function(trelvane_find_programs)
  foreach(name IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "${name}" id)
    if(name IN_LIST TRELVANE_LLVM_PROGRAMS)
      trelvane_find_llvm(TRELVANE_TOOL_${id} ${name})
    else()
      find_program(TRELVANE_TOOL_${id} ${name})
    endif()
  endforeach()
endfunction()
function(trelvane_require what)
  foreach(var IN LISTS ARGN)
    if(NOT ${var})
      message(FATAL_ERROR "${what} not found (${var}): run scripts/deps.sh test, which installs what the "
                          "tests need; or build without the tests (-DTRELVANE_BUILD_TESTS=OFF, as the run "
                          "preset does)")
    endif()
  endforeach()
endfunction()
