# Every C and C++ source of the project is as clang-format and .clang-format
# write it: cmake -DCLANG_FORMAT=... -DSOURCE_DIR=... -P check_format.cmake
set(sources "")

foreach(dir include src tests examples fuzz bench release docs sql r)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${dir}/*.c ${SOURCE_DIR}/${dir}/*.cpp ${SOURCE_DIR}/${dir}/*.h)
  list(APPEND sources ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "not formatted (run ${CLANG_FORMAT} -i on these):\n${err}")
endif()
list(LENGTH sources count)
message(STATUS "${count} files formatted")
