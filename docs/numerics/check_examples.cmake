# Runs the worked examples and compares what they print with the committed
# copy that docs/numerics.md quotes:
#   cmake -DPROGRAM=... -DEXPECTED=examples.txt -P check_examples.cmake
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited ${rc}:\n${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "the worked examples print something else than ${EXPECTED}; if the change is "
                      "meant, regenerate it with: ${PROGRAM} > ${EXPECTED}, and update docs/numerics.md\n"
                      "now printed:\n${out}")
endif()
