# cmake -DSOURCE=r -DTREE=repo -DSTAGE=dir -DVERSION=x.y.z -DR=path -P build_package.cmake
# Stages the package in STAGE/trelvane (its own files, DESCRIPTION with the
# project's version, and from the tree the step's header and the test
# vectors, which the tarball then carries), then R CMD build makes
# STAGE/trelvane_VERSION.tar.gz. The vendored header is compared with the
# tree's after the copy: the tarball builds alone, from the same step.
foreach(var SOURCE TREE STAGE VERSION R)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_package.cmake: -D${var}= is missing")
  endif()
endforeach()
set(package ${STAGE}/trelvane)
file(REMOVE_RECURSE ${package})
file(MAKE_DIRECTORY ${package})
foreach(part R src man tests NAMESPACE LICENSE README.md .Rbuildignore)
  file(COPY ${SOURCE}/${part} DESTINATION ${package}
       PATTERN "*.o" EXCLUDE PATTERN "*.so" EXCLUDE PATTERN "testthat-problems.rds" EXCLUDE)
endforeach()
set(PROJECT_VERSION ${VERSION})
configure_file(${SOURCE}/DESCRIPTION.in ${package}/DESCRIPTION @ONLY)
file(COPY ${TREE}/src/trelvane_step.h DESTINATION ${package}/src)
file(COPY ${TREE}/tests/vectors/conformance.txt ${TREE}/tests/data/factors_vectors.txt
     DESTINATION ${package}/tests/testthat/vectors)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TREE}/src/trelvane_step.h
                        ${package}/src/trelvane_step.h RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "the package's src/trelvane_step.h is not the tree's")
endif()
execute_process(COMMAND ${R} CMD build --no-build-vignettes trelvane WORKING_DIRECTORY ${STAGE}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "R CMD build failed")
endif()

# The header as the tarball carries it.
file(REMOVE_RECURSE ${STAGE}/unpacked)
file(MAKE_DIRECTORY ${STAGE}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf ${STAGE}/trelvane_${VERSION}.tar.gz
                WORKING_DIRECTORY ${STAGE}/unpacked RESULT_VARIABLE failed)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TREE}/src/trelvane_step.h
                        ${STAGE}/unpacked/trelvane/src/trelvane_step.h RESULT_VARIABLE differs)
if(failed OR differs)
  message(FATAL_ERROR "trelvane_${VERSION}.tar.gz does not carry the tree's src/trelvane_step.h")
endif()
