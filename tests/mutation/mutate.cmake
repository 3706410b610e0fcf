# Builds the library from copies of its sources with each wrong core of
# CORES in turn, as the real target compiles it (the flags CMake wrote for
# it into FLAGS_DIR/flags_Trelvane_CXX.cmake, and for the engine's kernels
# into flags_trelvane_kernels_CXX.cmake), and runs the unit tests
# (UNIT_TESTS, with the core's filter, loading the mutant through
# LD_LIBRARY_PATH) and the conformance vectors (RUNNER VECTORS, loading it
# by path) against it. A core in the step (STEP) or the engine's loops
# (ENGINE_DIR/kernels.h) also goes into a build of the Python engine, which
# the Python tests of the kernels (test_engine.Kernels, on every kernel set)
# run from a copy of the staged package (STAGE): the kernels' sources
# (KERNEL_SOURCES, in ENGINE_DIR) compiled with the mutant, linked with the
# engine's other objects as the build made them (ENGINE_OBJECTS). Every
# mutant must be killed by at least one of them, in each build it reaches.
#
#   cmake -DCXX= -DFLAGS_DIR= -DSOURCE= -DSTEP= -DINCLUDE= -DSONAME= -DUNIT_TESTS= -DRUNNER= -DVECTORS=
#         -DCORES= -DWORK= [-DENGINE_DIR= -DPYTHON= -DSTAGE= -DENGINE_FILE= -DPYTHON_TESTS=
#         -DKERNEL_SOURCES=a.cpp|b.cpp -DENGINE_OBJECTS=a.o|b.o] -P mutate.cmake

function(wrong_core name filter from to)
  set_property(GLOBAL APPEND PROPERTY wrong_cores ${name})
  set_property(GLOBAL PROPERTY ${name}_filter "${filter}")
  set_property(GLOBAL PROPERTY ${name}_from "${from}")
  set_property(GLOBAL PROPERTY ${name}_to "${to}")
endfunction()
include(${CORES})
get_property(names GLOBAL PROPERTY wrong_cores)

# The files a core may change, by name: the library's two, the engine's loops.
set(files Trelvane.cpp trelvane_step.h)
set(Trelvane.cpp_path ${SOURCE})
set(trelvane_step.h_path ${STEP})
if(ENGINE_DIR)
  list(APPEND files kernels.h)
  set(kernels.h_path ${ENGINE_DIR}/kernels.h)
endif()
foreach(f IN LISTS files)
  file(READ ${${f}_path} ${f}_text)
endforeach()
# flags(VAR TARGET): the compile flags of TARGET, as a list of arguments.
function(flags var target)
  include(${FLAGS_DIR}/flags_${target}_CXX.cmake)
  set(out "")
  foreach(part IN LISTS ${target}_flags)
    string(REGEX REPLACE "^SHELL:" "" part "${part}")
    separate_arguments(part UNIX_COMMAND "${part}")
    list(APPEND out ${part})
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
  foreach(file kernels_avx2.cpp kernels_avx512.cpp)
    if(DEFINED ${file}_flags)
      set(${file}_flags ${${file}_flags} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()
flags(library_flags Trelvane)
string(REPLACE ";" " " said "${library_flags}")
message("the library's mutants are built with: ${said}")
if(ENGINE_DIR)
  flags(engine_flags trelvane_kernels)
endif()
file(REMOVE_RECURSE ${WORK})

# build(DIR): the library in DIR from the texts of the files, or a fatal error.
function(build dir)
  file(WRITE ${dir}/Trelvane.cpp "${Trelvane.cpp_text}")
  file(WRITE ${dir}/trelvane_step.h "${trelvane_step.h_text}")
  execute_process(
    COMMAND ${CXX} ${library_flags} -shared -I${INCLUDE} -I${dir} -Wl,-soname,${SONAME}
            -o ${dir}/${SONAME} ${dir}/Trelvane.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${dir}/Trelvane.cpp does not compile:\n${err}")
  endif()
endfunction()

# build_engine(DIR): the engine in a copy of the staged package, DIR/stage,
# from the texts of the files and the engine's other objects.
function(build_engine dir)
  file(MAKE_DIRECTORY ${dir}/engine)
  file(WRITE ${dir}/engine/kernels.h "${kernels.h_text}")
  file(WRITE ${dir}/trelvane_step.h "${trelvane_step.h_text}")
  set(objects ${ENGINE_OBJECTS})
  foreach(source IN LISTS KERNEL_SOURCES)
    get_filename_component(name ${source} NAME)
    file(COPY ${ENGINE_DIR}/${name} DESTINATION ${dir}/engine)
    execute_process(
      COMMAND ${CXX} ${engine_flags} ${${name}_flags} -I${dir}/engine -I${dir} -c
              -o ${dir}/engine/${name}.o ${dir}/engine/${name}
      RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${dir}/engine/${name} does not compile:\n${err}")
    endif()
    list(APPEND objects ${dir}/engine/${name}.o)
  endforeach()
  file(COPY ${STAGE}/ DESTINATION ${dir}/stage)
  execute_process(COMMAND ${CXX} -shared -o ${dir}/stage/trelvane/${ENGINE_FILE} ${objects} -pthread
                  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the engine in ${dir} does not link:\n${err}")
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

# The unmutated copies, built the same way, pass every filter, the vectors
# and the kernels' tests.
set(all_filters "")
foreach(name IN LISTS names)
  get_property(filter GLOBAL PROPERTY ${name}_filter)
  if(NOT filter STREQUAL "-")
    string(APPEND all_filters ":${filter}")
  endif()
endforeach()
build(${WORK}/original)
set(ENV{LD_LIBRARY_PATH} ${WORK}/original)
run(unit_fails ${WORK}/original/unit.log ${UNIT_TESTS} --gtest_filter=${all_filters})
# Each pattern of each core's filter selects at least one unit test: GoogleTest
# runs nothing and passes when a filter matches no name (a test renamed), and
# the core would be checked by the vectors alone without a word.
foreach(name IN LISTS names)
  get_property(filter GLOBAL PROPERTY ${name}_filter)
  if(filter STREQUAL "-")
    continue()
  endif()
  string(REPLACE ":" ";" patterns "${filter}")
  foreach(pattern IN LISTS patterns)
    execute_process(COMMAND ${UNIT_TESTS} --gtest_list_tests --gtest_filter=${pattern}
                    OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT listed MATCHES "\n  [^ \n]")
      message(FATAL_ERROR "${name}: the filter ${filter} runs no unit test for ${pattern}: "
                          "rename it with the test (tests/mutation/wrong_cores.cmake)")
    endif()
  endforeach()
endforeach()
run(vectors_fail ${WORK}/original/vectors.log ${RUNNER} ${VECTORS} ${WORK}/original/${SONAME})
set(python_fails FALSE)
if(ENGINE_DIR)
  string(REPLACE "|" ";" KERNEL_SOURCES "${KERNEL_SOURCES}")
  string(REPLACE "|" ";" ENGINE_OBJECTS "${ENGINE_OBJECTS}")
  # The kernels' tests on the engine of a DIR/stage: append TRELVANE_PACKAGE=DIR/stage.
  set(kernel_tests ${CMAKE_COMMAND} -E chdir ${PYTHON_TESTS} ${CMAKE_COMMAND} -E env PYTHONDONTWRITEBYTECODE=1)
  set(kernel_tests_tail ${PYTHON} -m unittest test_engine.Kernels test_missing.Behaviours
      test_missing.Environments)
  build_engine(${WORK}/original)
  run(python_fails ${WORK}/original/python.log ${kernel_tests} TRELVANE_PACKAGE=${WORK}/original/stage
      ${kernel_tests_tail})
  # unittest passes when the selection holds no test.
  file(READ ${WORK}/original/python.log.err said)
  if(NOT said MATCHES "\nRan [1-9][0-9]* tests? in ")
    string(REPLACE ";" " " selection "${kernel_tests_tail}")
    message(FATAL_ERROR "${selection} runs no test (log in ${WORK}/original/python.log.err)")
  endif()
endif()
if(unit_fails OR vectors_fail OR python_fails)
  message(FATAL_ERROR "the unmutated library or engine, built as the mutants are, fails "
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

  set(where "")
  foreach(f IN LISTS files)
    string(FIND "${${f}_text}" "${from}" first)
    string(FIND "${${f}_text}" "${from}" last REVERSE)
    if(NOT first EQUAL -1)
      if(where OR NOT first EQUAL last)
        message(FATAL_ERROR "${name} is ambiguous: the sources hold more than one\n${from}")
      endif()
      set(where ${f})
    endif()
  endforeach()
  if(NOT where)
    message(FATAL_ERROR "${name} does not apply: no source (${files}) holds\n${from}")
  endif()
  set(saved "${${where}_text}")
  string(REPLACE "${from}" "${to}" ${where}_text "${saved}")

  set(dir ${WORK}/${name})
  set(verdicts "")
  set(alive FALSE)
  if(NOT where STREQUAL "kernels.h") # the library
    build(${dir})
    set(ENV{LD_LIBRARY_PATH} ${dir})
    run(unit ${dir}/unit.log ${UNIT_TESTS} --gtest_filter=${filter})
    run(vectors ${dir}/vectors.log ${RUNNER} ${VECTORS} ${dir}/${SONAME})
    if(unit AND vectors)
      list(APPEND verdicts "library: killed by the unit tests (${filter}) and the vectors")
    elseif(unit)
      list(APPEND verdicts "library: killed by the unit tests (${filter}), the vectors pass")
    elseif(vectors)
      list(APPEND verdicts "library: killed by the vectors, the unit tests (${filter}) pass")
    else()
      list(APPEND verdicts "library: SURVIVED the unit tests (${filter}) and the vectors")
      set(alive TRUE)
    endif()
  endif()
  if(ENGINE_DIR AND NOT where STREQUAL "Trelvane.cpp") # the engine
    build_engine(${dir})
    run(python ${dir}/python.log ${kernel_tests} TRELVANE_PACKAGE=${dir}/stage ${kernel_tests_tail})
    if(python)
      list(APPEND verdicts "engine: killed by test_engine.Kernels and test_missing")
    else()
      list(APPEND verdicts "engine: SURVIVED test_engine.Kernels and test_missing")
      set(alive TRUE)
    endif()
  endif()
  set(${where}_text "${saved}")

  list(JOIN verdicts "; " said)
  if(alive)
    list(APPEND survivors ${name})
    message("${name} (${where}): ${said} (logs in ${dir})")
  else()
    math(EXPR killed "${killed} + 1")
    message("${name} (${where}): ${said}")
  endif()
endforeach()

message("killed ${killed}/${total}")
if(NOT killed EQUAL total)
  message(FATAL_ERROR "wrong cores that pass: ${survivors}")
endif()
