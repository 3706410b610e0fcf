# Runs the example host: cmake [-DEMULATOR=a|b] -DHOST=... -DARGS=a|b [-DINPUT=file]
#   -DRC=expected exit code -DOUT=stdout regex -DERR=stderr regex
#   [-DCOMPARE=made|expected: two files that must be the same] -P run_host.cmake
# Output is matched with CRLF line ends read as LF (a Windows host under Wine).
if(DEFINED INPUT)
  set(stdin INPUT_FILE ${INPUT})
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${HOST} ${ARGS} ${stdin}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(NOT rc STREQUAL RC)
  message(FATAL_ERROR "exit ${rc}, want ${RC}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(DEFINED OUT AND NOT out MATCHES "${OUT}")
  message(FATAL_ERROR "stdout does not match '${OUT}':\n${out}")
endif()
if(DEFINED COMPARE)
  string(REPLACE "|" ";" COMPARE "${COMPARE}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files --ignore-eol ${COMPARE} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "files differ: ${COMPARE}")
  endif()
endif()
if(DEFINED ERR AND NOT err MATCHES "${ERR}")
  message(FATAL_ERROR "stderr does not match '${ERR}':\n${err}")
endif()
