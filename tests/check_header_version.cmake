# The header's version macros say what project(VERSION) says:
# cmake -DHEADER=... -DMAJOR=.. -DMINOR=.. -DPATCH=.. -P check_header_version.cmake
file(STRINGS ${HEADER} found REGEX "^#define TRELVANE_VERSION")
set(want "#define TRELVANE_VERSION_MAJOR ${MAJOR}" "#define TRELVANE_VERSION_MINOR ${MINOR}"
         "#define TRELVANE_VERSION_PATCH ${PATCH}" "#define TRELVANE_VERSION \"${MAJOR}.${MINOR}.${PATCH}\"")
if(NOT found STREQUAL want)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "${HEADER} does not match project(VERSION) ${MAJOR}.${MINOR}.${PATCH}:\n${found}")
endif()
