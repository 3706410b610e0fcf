# The bounded libFuzzer run: FUZZER for SECONDS from the CORPORA into a
# scratch corpus WORK/corpus, crash inputs into WORK/artifacts, the whole
# output into WORK/fuzz.log. Prints that output without the progress lines
# (NEW, REDUCE, pulse), the module addresses and the recommended dictionary,
# long lines cut short. TRELVANE_FUZZ_SECONDS in the environment overrides
# SECONDS; one input that takes a minute counts as a hang.
if(DEFINED ENV{TRELVANE_FUZZ_SECONDS})
  set(SECONDS $ENV{TRELVANE_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${WORK}/corpus ${WORK}/artifacts)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=60 -print_final_stats=1
          -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${CORPORA}
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
file(WRITE ${WORK}/fuzz.log "${out}")

string(REGEX REPLACE "#[0-9]+[ \t]+(NEW|REDUCE|pulse)[^\n]*\n" "" out "${out}")
string(REGEX REPLACE "INFO: Loaded [^\n]*\n" "" out "${out}")
string(REGEX REPLACE "\"[^\n]*\" # Uses: [0-9]+\n" "" out "${out}")
string(REGEX REPLACE "###### (End of r|R)ecommended dictionary. ######\n" "" out "${out}")
while(NOT out STREQUAL "")
  string(FIND "${out}" "\n" end)
  if(end EQUAL -1)
    set(line "${out}")
    set(out "")
  else()
    string(SUBSTRING "${out}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${out}" ${end} -1 out)
  endif()
  string(LENGTH "${line}" length)
  if(length GREATER 120)
    string(SUBSTRING "${line}" 0 116 line)
    string(APPEND line " ...")
  endif()
  message("${line}")
endwhile()

if(NOT rc EQUAL 0)
  file(GLOB artifacts ${WORK}/artifacts/*)
  list(JOIN artifacts "\n  " artifacts)
  message(FATAL_ERROR "libFuzzer failed (${rc}); whole output in ${WORK}/fuzz.log; "
                      "replay with ${FUZZER} FILE:\n  ${artifacts}")
endif()
