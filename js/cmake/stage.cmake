# Stages the npm package in OUT. The modules of SOURCE/src are copied to
# WORK/src beside generated.mjs, the build's facts: the kernel's bytes
# (WASM, as hex), the version (VERSION) and the coefficients of factor()'s
# polynomial, read from the Python package's module (FACTORS: the one
# owner, which python/tools/gen_factors.py --check holds to its fit; its
# _P read however black lays it out).
# esbuild (ESBUILD, run by NODE) bundles them from WORK into index.mjs and
# the CommonJS index.cjs, each one self-contained file; beside them the
# declarations for import (index.d.ts) and for require (index.d.cts, the
# same text), package.json, README.md and LICENSE.
#   cmake -DSOURCE=js -DWASM=kernels.wasm -DVERSION=1.0.0 -DLICENSE=LICENSE
#         -DFACTORS=python/trelvane/_factors.py -DNODE=node
#         -DESBUILD=node_modules/esbuild/bin/esbuild -DWORK=DIR -DOUT=DIR -P stage.cmake
file(READ ${WASM} hex HEX)
file(READ ${FACTORS} factors)
if(NOT factors MATCHES "\n_P = tuple\\([ \n]*float\\.fromhex\\(c\\)[ \n]+for c in \\(([^)]*)\\)[ \n]*\\)")
  message(FATAL_ERROR "${FACTORS}: no _P = tuple(float.fromhex(c) for c in (...))")
endif()
string(REGEX MATCHALL "\"-?0x1\\.[0-9a-f]+p-?[0-9]+\"" coefficients "${CMAKE_MATCH_1}")
list(LENGTH coefficients degree)
if(degree LESS 2)
  message(FATAL_ERROR "${FACTORS}: _P holds no coefficients as hex literals")
endif()
list(JOIN coefficients ", " coefficients)

file(REMOVE_RECURSE ${WORK}/src)
file(GLOB modules ${SOURCE}/src/*.mjs)
file(COPY ${modules} DESTINATION ${WORK}/src)
file(WRITE ${WORK}/src/generated.mjs
  "// Written by the build (js/cmake/stage.cmake).\n"
  "export const WASM_HEX = \"${hex}\";\n"
  "export const VERSION = \"${VERSION}\";\n"
  "// (1 - 2**-f) / f on [-1/2, 1/2], highest degree first: python/trelvane/_factors.py's _P.\n"
  "export const DECAY_HEX = [${coefficients}];\n")

file(MAKE_DIRECTORY ${OUT})
foreach(format esm cjs)
  set(file index.mjs)
  if(format STREQUAL "cjs")
    set(file index.cjs)
  endif()
  execute_process(
    COMMAND ${NODE} ${ESBUILD} src/index.mjs --bundle --format=${format} --platform=neutral --target=es2022
            --legal-comments=none --log-level=warning --outfile=${OUT}/${file}
    WORKING_DIRECTORY ${WORK} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

configure_file(${SOURCE}/package.json.in ${OUT}/package.json @ONLY)
configure_file(${SOURCE}/src/index.d.ts ${OUT}/index.d.ts COPYONLY)
configure_file(${SOURCE}/src/index.d.ts ${OUT}/index.d.cts COPYONLY)
configure_file(${SOURCE}/README.md ${OUT}/README.md COPYONLY)
configure_file(${LICENSE} ${OUT}/LICENSE COPYONLY)
