# The version is written once, as the numbers TRELVANE_VERSION_MAJOR, _MINOR
# and _PATCH in include/Trelvane.h (which makes the string TRELVANE_VERSION
# from them). This file holds the one reading of them:
#   include(cmake/version.cmake)   sets TRELVANE_VERSION (MAJOR.MINOR.PATCH);
#                                  the top level hands it to project(VERSION)
#   cmake [-DTRELVANE_LOCAL_VERSION=LABEL] -P cmake/version.cmake
#                                  prints it, or VERSION+LABEL, for scripts,
#                                  setup.py and the release, which never parse
#                                  a file for it
# TRELVANE_LOCAL_VERSION labels an uncommitted tree's artefacts (dirty):
# trelvane_release_version() checks it and sets TRELVANE_RELEASE_VERSION.
function(trelvane_read_version)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../include/Trelvane.h lines
       REGEX "^#define TRELVANE_VERSION_(MAJOR|MINOR|PATCH) ")
  set(version "")
  foreach(part MAJOR MINOR PATCH)
    if(NOT lines MATCHES "#define TRELVANE_VERSION_${part} +([0-9]+)")
      message(FATAL_ERROR "include/Trelvane.h: no '#define TRELVANE_VERSION_${part} NUMBER'")
    endif()
    list(APPEND version ${CMAKE_MATCH_1})
  endforeach()
  list(JOIN version . version)
  set(TRELVANE_VERSION ${version} PARENT_SCOPE)
endfunction()
trelvane_read_version()

function(trelvane_release_version)
  set(version ${TRELVANE_VERSION})
  if(TRELVANE_LOCAL_VERSION)
    if(NOT TRELVANE_LOCAL_VERSION MATCHES "^[a-z0-9]+([.][a-z0-9]+)*$")
      message(FATAL_ERROR "TRELVANE_LOCAL_VERSION '${TRELVANE_LOCAL_VERSION}': lower-case letters, digits and inner dots only")
    endif()
    string(APPEND version +${TRELVANE_LOCAL_VERSION})
  endif()
  set(TRELVANE_RELEASE_VERSION ${version} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  trelvane_release_version()
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${TRELVANE_RELEASE_VERSION})
endif()
