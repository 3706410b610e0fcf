# The Windows zip's contents: the one list of its files. scripts/release.sh
# stages the zip with it, release/check.sh checks the unpacked zip against
# it, and the zip's README shows it as its table of files.
#
#   cmake -DSTAGE=DIR -DX86=BUILD -DX64=BUILD -DRELEASE_VERSION=V -P release/zip.cmake
#       copies and writes every file into DIR (empty), all but SHA256SUMS,
#       which the release writes over the rest once the DLLs are signed;
#       the README's table goes through release/readme.awk
#   cmake -P release/zip.cmake
#       prints the zip's files, one a line, sorted
#
# Each zip_row() is one row of the README's table: what the files are
# (WHAT; no row without it), the text of its link when that is not the
# files' names (SHOW; the link goes to the first file), and the files as
# ZIP_PATH=FROM. FROM is a path in the repository, x86:NAME or x64:NAME
# for a file of that MinGW build, or "made" for a file written here.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/version.cmake)
set(source ${CMAKE_CURRENT_LIST_DIR}/..)

set(zip_files "")
set(zip_table "| file | what |\n|---|---|\n")
function(zip_row)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WHAT;SHOW" "FILES")
  set(links "")
  foreach(entry IN LISTS arg_FILES)
    string(REGEX MATCH "^[^=]+" path "${entry}")
    list(APPEND zip_files ${entry})
    list(APPEND links "[`${path}`](${path})")
  endforeach()
  if(arg_SHOW)
    list(GET arg_FILES 0 first)
    string(REGEX MATCH "^[^=]+" first "${first}")
    set(links "[`${arg_SHOW}`](${first})")
  endif()
  list(JOIN links ", " links)
  if(arg_WHAT)
    string(APPEND zip_table "| ${links} | ${arg_WHAT} |\n")
  endif()
  set(zip_files "${zip_files}" PARENT_SCOPE)
  set(zip_table "${zip_table}" PARENT_SCOPE)
endfunction()

# The package: every module of python/trelvane, so that a new one cannot be
# left out (_version.py is the release's own).
file(GLOB modules RELATIVE ${source}/python/trelvane ${source}/python/trelvane/*.py ${source}/python/trelvane/*.pyi)
list(REMOVE_ITEM modules __init__.py _version.py)
list(SORT modules)
set(python python/trelvane/__init__.py=python/trelvane/__init__.py)
foreach(module IN LISTS modules ITEMS py.typed)
  list(APPEND python python/trelvane/${module}=python/trelvane/${module})
endforeach()

zip_row(WHAT "the DLL for 32-bit processes and its import library"
        FILES x86/Trelvane.dll=x86:Trelvane.dll x86/Trelvane.lib=x86:Trelvane.lib)
zip_row(WHAT "the DLL for 64-bit processes and its import library"
        FILES x64/Trelvane.dll=x64:Trelvane.dll x64/Trelvane.lib=x64:Trelvane.lib)
zip_row(WHAT "the header: the declaration and the contract" FILES include/Trelvane.h=include/Trelvane.h)
zip_row(WHAT "the module-definition file: the one export, `Trelvane @1`" FILES Trelvane.def=src/Trelvane.def)
zip_row(WHAT "the CMake package (`find_package(Trelvane)`)" SHOW lib/cmake/Trelvane/
        FILES lib/cmake/Trelvane/TrelvaneConfig.cmake=release/TrelvaneConfig.cmake
              lib/cmake/Trelvane/TrelvaneConfigVersion.cmake=made)
zip_row(WHAT "the Python package (ctypes, standard library only; numpy and pandas when present)"
        SHOW python/trelvane/ FILES ${python} python/trelvane/_version.py=made)
zip_row(WHAT "what changed in each version; the licence" FILES CHANGELOG.md=CHANGELOG.md LICENSE=LICENSE)
zip_row(WHAT "the SHA-256 sum of every other file" FILES SHA256SUMS=made)
zip_row(FILES README.md=made)

if(NOT DEFINED STAGE)
  set(paths "")
  foreach(entry IN LISTS zip_files)
    string(REGEX MATCH "^[^=]+" path "${entry}")
    list(APPEND paths ${path})
  endforeach()
  list(SORT paths)
  list(JOIN paths "\n" paths)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${paths}")
  return()
endif()

foreach(var X86 X64 RELEASE_VERSION)
  if(NOT ${var})
    message(FATAL_ERROR "zip.cmake: stage with -D${var}=...")
  endif()
endforeach()
file(GLOB already ${STAGE}/*)
if(already)
  message(FATAL_ERROR "zip.cmake: ${STAGE} is not empty")
endif()
foreach(entry IN LISTS zip_files)
  string(REGEX MATCH "^([^=]+)=(.+)$" entry "${entry}")
  set(path ${CMAKE_MATCH_1})
  set(from ${CMAKE_MATCH_2})
  if(from MATCHES "^(x86|x64):(.+)$")
    string(TOUPPER ${CMAKE_MATCH_1} arch)
    set(from ${${arch}}/${CMAKE_MATCH_2})
  elseif(from STREQUAL "made")
    continue()
  else()
    set(from ${source}/${from})
  endif()
  if(NOT EXISTS ${from})
    message(FATAL_ERROR "zip.cmake: ${path}: ${from} does not exist")
  endif()
  get_filename_component(dir ${STAGE}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(COPY_FILE ${from} ${STAGE}/${path})
endforeach()

# The files made here.
set(VERSION ${TRELVANE_VERSION})
configure_file(${source}/release/TrelvaneConfigVersion.cmake.in
               ${STAGE}/lib/cmake/Trelvane/TrelvaneConfigVersion.cmake @ONLY)
file(WRITE ${STAGE}/python/trelvane/_version.py "__version__ = \"${RELEASE_VERSION}\"\n")
file(WRITE ${STAGE}.table.md "${zip_table}")
execute_process(COMMAND awk -v table=${STAGE}.table.md -f release/readme.awk release/README.md
                WORKING_DIRECTORY ${source} OUTPUT_FILE ${STAGE}/README.md RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "zip.cmake: release/readme.awk failed")
endif()
