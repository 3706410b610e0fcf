# Builds the kernel again in WORK, with the flags of the build (FLAGS,
# LINK_FLAGS), and fails unless its bytes equal BUILT's.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CLANG} ${FLAGS} -I ${STEP} -c ${SOURCE} -o kernels.o WORKING_DIRECTORY ${WORK}
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${LD} ${LINK_FLAGS} -o kernels.wasm kernels.o
                WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${BUILT} built)
file(SHA256 ${WORK}/kernels.wasm again)
if(NOT built STREQUAL again)
  message(FATAL_ERROR "kernels.wasm differs between two builds: ${built} and ${again}")
endif()
message(STATUS "kernels.wasm: the same bytes from two builds (sha256 ${built})")
