# Builds the library from a copy of SOURCE with each wrong core of CORES in
# turn, as the real target compiles it, and runs the unit tests (UNIT_TESTS,
# with the core's filter, loading the mutant through LD_LIBRARY_PATH) and the
# conformance vectors (RUNNER VECTORS, loading it by path) against it. Every
# mutant must be killed by at least one of them.
#
#   cmake -DCXX= -DSOURCE= -DINCLUDE= -DSONAME= -DUNIT_TESTS= -DRUNNER= -DVECTORS=
#         -DCORES= -DWORK= -P mutate.cmake

function(wrong_core name filter from to)
  set_property(GLOBAL APPEND PROPERTY wrong_cores ${name})
  set_property(GLOBAL PROPERTY ${name}_filter "${filter}")
  set_property(GLOBAL PROPERTY ${name}_from "${from}")
  set_property(GLOBAL PROPERTY ${name}_to "${to}")
endfunction()
include(${CORES})
get_property(names GLOBAL PROPERTY wrong_cores)

file(READ ${SOURCE} original)
get_filename_component(source_dir ${SOURCE} DIRECTORY)
file(REMOVE_RECURSE ${WORK})

# build(DIR SOURCE_TEXT): the library in DIR, or a fatal error.
function(build dir text)
  file(WRITE ${dir}/Trelvane.cpp "${text}")
  execute_process(
    COMMAND ${CXX} -O2 -fno-fast-math -ffp-contract=off -fvisibility=hidden -shared -fPIC
            -DTRELVANE_BUILDING -I${INCLUDE} -I${source_dir} -Wl,-soname,${SONAME} -o ${dir}/${SONAME}
            ${dir}/Trelvane.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${dir}/Trelvane.cpp does not compile:\n${err}")
  endif()
endfunction()

# run(VAR LOG COMMAND...): VAR is true when the command failed (or crashed).
function(run var log)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_FILE ${log} ERROR_FILE ${log}.err)
  if(rc EQUAL 0)
    set(${var} FALSE PARENT_SCOPE)
  else()
    set(${var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# The unit tests load libTrelvane from LD_LIBRARY_PATH (their RUNPATH comes
# after it): a library without the function must stop them from starting
# (binding every symbol at load).
file(WRITE ${WORK}/canary/Trelvane.cpp "int trelvane_canary;\n")
execute_process(
  COMMAND ${CXX} -shared -fPIC -Wl,-soname,${SONAME} -o ${WORK}/canary/${SONAME} ${WORK}/canary/Trelvane.cpp
  RESULT_VARIABLE rc)
set(ENV{LD_LIBRARY_PATH} ${WORK}/canary)
set(ENV{LD_BIND_NOW} 1)
run(refused ${WORK}/canary/unit.log ${UNIT_TESTS} --gtest_list_tests)
unset(ENV{LD_BIND_NOW})
if(NOT rc EQUAL 0 OR NOT refused)
  message(FATAL_ERROR "the unit tests ran without Trelvane from ${WORK}/canary: "
                      "they do not load the library through LD_LIBRARY_PATH")
endif()

# The unmutated copy, built the same way, passes every filter and the vectors.
set(all_filters "")
foreach(name IN LISTS names)
  get_property(filter GLOBAL PROPERTY ${name}_filter)
  string(APPEND all_filters ":${filter}")
endforeach()
build(${WORK}/original "${original}")
set(ENV{LD_LIBRARY_PATH} ${WORK}/original)
run(unit_fails ${WORK}/original/unit.log ${UNIT_TESTS} --gtest_filter=${all_filters})
run(vectors_fail ${WORK}/original/vectors.log ${RUNNER} ${VECTORS} ${WORK}/original/${SONAME})
if(unit_fails OR vectors_fail)
  message(FATAL_ERROR "the unmutated library, built as the mutants are, fails "
                      "(logs in ${WORK}/original): the check itself is broken")
endif()

set(killed 0)
set(total 0)
set(survivors "")
foreach(name IN LISTS names)
  get_property(filter GLOBAL PROPERTY ${name}_filter)
  get_property(from GLOBAL PROPERTY ${name}_from)
  get_property(to GLOBAL PROPERTY ${name}_to)
  math(EXPR total "${total} + 1")

  string(FIND "${original}" "${from}" first)
  string(FIND "${original}" "${from}" last REVERSE)
  if(first EQUAL -1)
    message(FATAL_ERROR "${name} does not apply: ${SOURCE} has no\n${from}")
  elseif(NOT first EQUAL last)
    message(FATAL_ERROR "${name} is ambiguous: ${SOURCE} has more than one\n${from}")
  endif()
  string(REPLACE "${from}" "${to}" mutant "${original}")

  set(dir ${WORK}/${name})
  build(${dir} "${mutant}")
  set(ENV{LD_LIBRARY_PATH} ${dir})
  run(unit ${dir}/unit.log ${UNIT_TESTS} --gtest_filter=${filter})
  run(vectors ${dir}/vectors.log ${RUNNER} ${VECTORS} ${dir}/${SONAME})

  if(unit AND vectors)
    set(by "the unit tests (${filter}) and the vectors")
  elseif(unit)
    set(by "the unit tests (${filter}); the vectors pass")
  elseif(vectors)
    set(by "the vectors; the unit tests (${filter}) pass")
  endif()
  if(unit OR vectors)
    math(EXPR killed "${killed} + 1")
    message("${name}: killed by ${by}")
  else()
    list(APPEND survivors ${name})
    message("${name}: SURVIVED the unit tests (${filter}) and the vectors (logs in ${dir})")
  endif()
endforeach()

message("killed ${killed}/${total}")
if(NOT killed EQUAL total)
  message(FATAL_ERROR "wrong cores that pass: ${survivors}")
endif()
