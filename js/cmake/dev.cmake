# trelvane_js_dev_packages(NPM DIR STAMP): js/dev's lockfile installed by
# `npm ci` into DIR at build time (esbuild, TypeScript, puppeteer-core,
# eslint); STAMP names the file that npm writes last, which a command that
# uses the packages DEPENDS on. (The eslint test of the native builds
# installs the same lockfile in a fixture of its own, not at build time.)
function(trelvane_js_dev_packages npm dir stamp)
  set(lock ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../dev)
  configure_file(${lock}/package.json ${dir}/package.json COPYONLY)
  configure_file(${lock}/package-lock.json ${dir}/package-lock.json COPYONLY)
  add_custom_command(
    OUTPUT ${dir}/node_modules/.package-lock.json
    COMMAND ${npm} ci --no-audit --no-fund --ignore-scripts
    DEPENDS ${dir}/package.json ${dir}/package-lock.json
    WORKING_DIRECTORY ${dir}
    COMMENT "npm ci of the development packages (js/dev's lockfile)"
    VERBATIM)
  set(${stamp} ${dir}/node_modules/.package-lock.json PARENT_SCOPE)
endfunction()
