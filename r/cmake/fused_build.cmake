# cmake -DSTAGE=dir -DVERSION=x.y.z -DR=path -DRSCRIPT=path -DNAME=name
#       -DFLAGS=makevars-lines -DEXPECT=built|refused [-DMESSAGE=text] -P fused_build.cmake
# Installs the tarball with a user's Makevars (R_MAKEVARS_USER) that asks
# for contraction: R puts those flags after the package's own. EXPECT=built:
# the install takes the flags and the conformance and factor vectors still
# pass; EXPECT=refused: the install (its test load) fails, saying MESSAGE.
set(dir ${STAGE}/${NAME})
file(REMOVE_RECURSE ${dir})
file(MAKE_DIRECTORY ${dir}/lib)
string(REPLACE ";" "\n" FLAGS "${FLAGS}")
file(WRITE ${dir}/Makevars "${FLAGS}\n")
set(ENV{R_MAKEVARS_USER} ${dir}/Makevars)
execute_process(COMMAND ${R} CMD INSTALL --preclean -l ${dir}/lib
                        ${STAGE}/trelvane_${VERSION}.tar.gz
                RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT log MATCHES "-ffp-contract=fast")
  message(FATAL_ERROR "${NAME}: the compiler was not given the Makevars' flags:\n${log}")
endif()
if(NOT failed)
  execute_process(COMMAND ${RSCRIPT} -e "library(trelvane, lib.loc = '${dir}/lib');
      testthat::test_dir('${STAGE}/trelvane/tests/testthat', filter = 'conformance|factors',
                         stop_on_failure = TRUE, load_package = 'none')"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE log ERROR_VARIABLE log)
endif()
message("${log}")
if(EXPECT STREQUAL "built" AND failed)
  message(FATAL_ERROR "${NAME}: built with contraction asked for, the package fails its vectors")
elseif(EXPECT STREQUAL "refused" AND (NOT failed OR NOT log MATCHES "${MESSAGE}"))
  message(FATAL_ERROR "${NAME}: a fused build was not refused with '${MESSAGE}'")
endif()
