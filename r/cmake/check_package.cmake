# cmake -DSTAGE=dir -DVERSION=x.y.z -DR=path -DRSCRIPT=path -P check_package.cmake
# R CMD check --no-manual on the built tarball: passes on "Status: OK" only
# (no WARNING and no NOTE). The R packages the tests use must be there: a
# missing one fails with the hint, never a skipped test.
foreach(package testthat zoo xts data.table)
  execute_process(COMMAND ${RSCRIPT} -e "quit(status = !requireNamespace('${package}', quietly = TRUE))"
                  RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    message(FATAL_ERROR "R package ${package} not found: run scripts/deps.sh test")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE}/trelvane.Rcheck)
execute_process(COMMAND ${R} CMD check --no-manual trelvane_${VERSION}.tar.gz
                WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
file(READ ${STAGE}/trelvane.Rcheck/00check.log log)
if(failed OR NOT log MATCHES "\nStatus: OK\n")
  message(FATAL_ERROR "R CMD check did not give Status: OK (${STAGE}/trelvane.Rcheck/00check.log)")
endif()
