# The tiers that look for faults no test names, on the engine and the
# library as this build made them (from python/CMakeLists.txt):
#
#   asan      built with -fsanitize=address,undefined: the whole Python
#             suite on both engines in Debian's python3, built without
#             sanitizers, with the runtime preloaded; stack use after
#             return on. A report aborts the process, which fails the test.
#   tsan      built with -fsanitize=thread: the tests of threads, forks
#             and signals (test_engine, test_engine_hostile, test_smoother,
#             test_shapes, test_missing, test_differential), likewise; a
#             race fails the test.
#   refcount  built against a debug interpreter (TRELVANE_PYTHON=
#             python3.11-dbg, Py_DEBUG): every call path many times, and
#             sys.gettotalrefcount() and the allocated blocks must not grow
#             per call (refcount_check.py); and the suite in that
#             interpreter, where an empty buffer is not 4-aligned.
#
# TRELVANE_SANITIZER tells the tests which runtime is loaded (an address
# space limit, say, leaves a sanitizer no room for its shadow).
if(TRELVANE_REFCOUNT AND NOT (TARGET trelvane_engine AND TRELVANE_PYTHON_DEBUG))
  # No engine for a debug interpreter here: the test says what is missing.
  trelvane_test(NAME python_refcount LABELS python refcount
    NEEDS python3.11-dbg "Python.h of the debug interpreter (libpython3.11-dbg)" COMMAND ${CMAKE_COMMAND} -E true)
  return()
endif()
if(NOT TARGET trelvane_engine)
  return()
endif()
set(stage TRELVANE_PACKAGE=${TRELVANE_PYTHON_STAGE} PYTHONDONTWRITEBYTECODE=1)
set(ctypes_engine TRELVANE_ENGINE=ctypes TRELVANE_LIBRARY=$<TARGET_FILE:Trelvane>)

if(TRELVANE_REFCOUNT)
  trelvane_test(NAME python_refcount LABELS python refcount PYTHON_MODULES numpy pandas
    COMMAND ${TRELVANE_PYTHON} ${python_tests}/refcount_check.py
    WORKING_DIRECTORY ${python_tests} ENVIRONMENT ${stage})
  foreach(engine native ctypes)
    set(env ${stage} TRELVANE_ENGINE=${engine})
    if(engine STREQUAL "ctypes")
      set(env ${stage} ${ctypes_engine})
    endif()
    trelvane_test(NAME python_debug_interpreter_${engine} LABELS python refcount
      PYTHON_MODULES numpy pandas hypothesis
      COMMAND ${TRELVANE_PYTHON} -m unittest -v ${python_suite}
      WORKING_DIRECTORY ${python_tests} ENVIRONMENT ${env})
  endforeach()
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  return() # the runtime to preload is GCC's shared one
endif()
if(TRELVANE_SANITIZE MATCHES "address")
  set(runtime asan)
  set(options "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=1:abort_on_error=1"
              "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  set(modules ${python_suite})
elseif(TRELVANE_SANITIZE MATCHES "thread")
  set(runtime tsan)
  # A forked child of a process with threads goes on (TSan warns of what it
  # cannot see there, and the fork tests check the child's work); one race
  # inside glibc that TSan cannot see synchronised is suppressed (tsan.supp).
  set(options "TSAN_OPTIONS=halt_on_error=1:die_after_fork=0:report_signal_unsafe=0:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
  set(modules test_engine test_engine_hostile test_smoother test_shapes test_missing test_differential)
else()
  return()
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${runtime}.so
                OUTPUT_VARIABLE preload OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(engine native ctypes)
  set(env ${stage} TRELVANE_ENGINE=${engine} LD_PRELOAD=${preload} ${options} TRELVANE_SANITIZER=${runtime})
  if(engine STREQUAL "ctypes")
    list(APPEND env ${ctypes_engine})
  endif()
  trelvane_test(NAME python_${runtime}_${engine} LABELS python sanitizer PYTHON_MODULES numpy pandas hypothesis
    COMMAND ${TRELVANE_PYTHON} -m unittest -v ${modules}
    WORKING_DIRECTORY ${python_tests} ENVIRONMENT ${env})
endforeach()
