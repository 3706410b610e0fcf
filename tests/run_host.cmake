# Runs the example host: cmake -DHOST=... -DARGS=a|b [-DINPUT=file]
#   -DRC=expected exit code -DOUT=stdout regex -DERR=stderr regex -P run_host.cmake
if(DEFINED INPUT)
  set(stdin INPUT_FILE ${INPUT})
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${HOST} ${ARGS} ${stdin}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL RC)
  message(FATAL_ERROR "exit ${rc}, want ${RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED OUT AND NOT out MATCHES "${OUT}")
  message(FATAL_ERROR "stdout does not match '${OUT}':\n${out}")
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "stderr does not match '${ERR}':\n${err}")
endif()
