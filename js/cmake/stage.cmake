# Stages the npm package in OUT: the module from SOURCE/src/trelvane.mjs
# with the bytes of WASM (hex) and VERSION put in, as index.mjs and as the
# CommonJS index.cjs (each `export function|class|const NAME` at the start
# of a line becomes a member of module.exports), beside its declarations,
# package.json, README.md and LICENSE.
#   cmake -DSOURCE=js -DWASM=kernels.wasm -DVERSION=1.0.0 -DLICENSE=LICENSE -DOUT=DIR -P stage.cmake
file(READ ${WASM} hex HEX)
file(READ ${SOURCE}/src/trelvane.mjs module)
foreach(placeholder TRELVANE_WASM_HEX TRELVANE_VERSION)
  if(NOT module MATCHES "@${placeholder}@")
    message(FATAL_ERROR "src/trelvane.mjs: no @${placeholder}@")
  endif()
endforeach()
string(REPLACE "@TRELVANE_WASM_HEX@" "${hex}" module "${module}")
string(REPLACE "@TRELVANE_VERSION@" "${VERSION}" module "${module}")
file(MAKE_DIRECTORY ${OUT})
file(WRITE ${OUT}/index.mjs "${module}")

string(REGEX MATCHALL "\nexport (function|class|const) [A-Za-z_$][A-Za-z0-9_$]*" exported "${module}")
set(names "")
foreach(e IN LISTS exported)
  string(REGEX REPLACE ".* " "" name "${e}")
  list(APPEND names ${name})
endforeach()
list(JOIN names ", " names)
string(REGEX REPLACE "\nexport (function|class|const) " "\n\\1 " common "${module}")
if(common MATCHES "\n(export|import)[ {]")
  message(FATAL_ERROR "src/trelvane.mjs: an export or import that index.cjs cannot carry")
endif()
file(WRITE ${OUT}/index.cjs "\"use strict\";\n${common}\nmodule.exports = { ${names} };\n")

configure_file(${SOURCE}/package.json.in ${OUT}/package.json @ONLY)
configure_file(${SOURCE}/src/index.d.ts ${OUT}/index.d.ts COPYONLY)
configure_file(${SOURCE}/README.md ${OUT}/README.md COPYONLY)
configure_file(${LICENSE} ${OUT}/LICENSE COPYONLY)
