# Stages the package a second time, into OUT from WORK (stage.cmake, with
# the same arguments), and fails unless each shipped file's bytes equal
# those of the build's package, BUILT.
include(${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
foreach(file index.mjs index.cjs index.d.ts index.d.cts package.json)
  file(SHA256 ${BUILT}/${file} built)
  file(SHA256 ${OUT}/${file} again)
  if(NOT built STREQUAL again)
    message(FATAL_ERROR "${file} differs between two stagings: ${built} and ${again}")
  endif()
endforeach()
message(STATUS "the package: the same bytes from two stagings")
