# Runs the example host: cmake [-DEMULATOR=a|b] -DHOST=... -DARGS=a|b [-DINPUT=file]
#   [-DWRAP=a|b: a command that lays out files and runs the rest from there]
#   [-DSTDOUT=file, or closed: where stdout goes instead of being matched]
#   -DRC=expected exit code -DOUT=stdout regex -DERR=stderr regex
#   [-DCOMPARE=made|expected: two files that must be the same] -P run_host.cmake
# Output is matched with CRLF line ends read as LF (a Windows host under Wine).
# A sanitizer's report fails the test whatever the exit code: a leak, or
# UBSan's stop, on a path that exits 1 leaves the status 1.
if(DEFINED INPUT)
  set(stdin INPUT_FILE ${INPUT})
endif()
string(REPLACE "|" ";" ARGS "${ARGS}")
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
string(REPLACE "|" ";" WRAP "${WRAP}")
set(command ${WRAP} ${EMULATOR} ${HOST} ${ARGS})
set(stdout OUTPUT_VARIABLE out)
if(STDOUT STREQUAL "closed")
  find_program(SH sh REQUIRED)
  set(command ${SH} -c "exec \"$@\" >&-" sh ${command})
elseif(DEFINED STDOUT)
  set(stdout OUTPUT_FILE ${STDOUT})
endif()
execute_process(COMMAND ${command} ${stdin} ${stdout}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" out "${out}")
string(REPLACE "\r\n" "\n" err "${err}")
if(err MATCHES "ERROR: [A-Za-z]+Sanitizer|: runtime error: ")
  message(FATAL_ERROR "sanitizer report:\n${err}")
endif()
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
