# The Python interpreter of the tests and scripts: TRELVANE_PYTHON. Its
# default, written here only, is Debian's python3, which has the packages
# the tests use (the python3 first on PATH may lack them); TRELVANE_PYTHON
# in the environment overrides it.
#   include(cmake/python.cmake)    the cache variable TRELVANE_PYTHON, which
#                                  CMake passes to every test and script
#   cmake -P cmake/python.cmake    prints it, for scripts run outside ctest
#                                  (scripts/release.sh, scripts/bench.sh)
if(NOT "$ENV{TRELVANE_PYTHON}" STREQUAL "")
  set(python $ENV{TRELVANE_PYTHON})
else()
  set(python /usr/bin/python3)
endif()
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${python})
else()
  set(TRELVANE_PYTHON ${python} CACHE FILEPATH "Python for the tests and scripts (default: Debian's, with its packages)")
endif()
