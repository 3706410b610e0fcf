# Programs built the MSVC way, with no C runtime: clang-cl-14 compiles,
# lld-link-14 links at its default settings (so /SAFESEH on x86) with
# /nodefaultlib, and a kernel32 import library that llvm-dlltool-14 makes
# from kernel32.def supplies ExitProcess, GetStdHandle and WriteFile. A
# program's entry point is `void __cdecl start(void)`; it must define
# `int _fltused` if it uses floating point and end with ExitProcess.
#
#   include(clang_cl.cmake)       sets TRELVANE_MSVC_TARGET (the clang target
#                                 for this build's pointer size),
#                                 TRELVANE_MSVC_KERNEL32 (the import library,
#                                 made once per build by the target
#                                 trelvane_msvc_kernel32; any folder may
#                                 include this file) and TRELVANE_MSVC_MISSING
#                                 (tools not found)
#   trelvane_msvc_exe(NAME n SOURCE file.c [FLAGS ...] [LIBS ...] [HEADERS ...]
#                     [DEPENDS ...])
#                                 builds ${CMAKE_CURRENT_BINARY_DIR}/msvc/n.exe
#                                 against the LIBS (paths to .lib files)
find_program(TRELVANE_CLANG_CL NAMES clang-cl-14 clang-cl)
find_program(TRELVANE_LLD_LINK NAMES lld-link-14 lld-link)
find_program(TRELVANE_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
set(TRELVANE_MSVC_MISSING "")
foreach(tool CLANG_CL LLD_LINK DLLTOOL)
  if(NOT TRELVANE_${tool})
    list(APPEND TRELVANE_MSVC_MISSING ${tool})
  endif()
endforeach()

set(TRELVANE_MSVC_DIR ${CMAKE_CURRENT_BINARY_DIR}/msvc)
file(MAKE_DIRECTORY ${TRELVANE_MSVC_DIR} ${PROJECT_BINARY_DIR}/msvc)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TRELVANE_MSVC_TARGET i686-pc-windows-msvc)
  # MSVC's own default; without SSE2 clang-cl also ignores /Gr.
  set(TRELVANE_MSVC_FLAGS /arch:SSE2)
  set(kernel32_def ${CMAKE_CURRENT_LIST_DIR}/kernel32.def)
  set(dlltool_flags -m i386 -k)
else()
  set(TRELVANE_MSVC_TARGET x86_64-pc-windows-msvc)
  set(TRELVANE_MSVC_FLAGS "")
  # x64 has one calling convention and no stdcall decoration.
  file(READ ${CMAKE_CURRENT_LIST_DIR}/kernel32.def def)
  string(REGEX REPLACE "@[0-9]+" "" def "${def}")
  set(kernel32_def ${PROJECT_BINARY_DIR}/msvc/kernel32.def)
  file(WRITE ${kernel32_def} "${def}")
  set(dlltool_flags -m i386:x86-64)
endif()
set(TRELVANE_MSVC_KERNEL32 ${PROJECT_BINARY_DIR}/msvc/kernel32.lib)

if(NOT TRELVANE_MSVC_MISSING AND NOT TARGET trelvane_msvc_kernel32)
  add_custom_command(OUTPUT ${TRELVANE_MSVC_KERNEL32}
    COMMAND ${TRELVANE_DLLTOOL} ${dlltool_flags} -d ${kernel32_def} -l ${TRELVANE_MSVC_KERNEL32}
    DEPENDS ${kernel32_def} VERBATIM)
  add_custom_target(trelvane_msvc_kernel32 DEPENDS ${TRELVANE_MSVC_KERNEL32})
endif()

function(trelvane_msvc_exe)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SOURCE" "FLAGS;LIBS;HEADERS;DEPENDS")
  if(TRELVANE_MSVC_MISSING)
    return()
  endif()
  set(obj ${TRELVANE_MSVC_DIR}/${arg_NAME}.obj)
  set(exe ${TRELVANE_MSVC_DIR}/${arg_NAME}.exe)
  # clang-cl reads a path that starts with / as an option: -- ends them.
  add_custom_command(OUTPUT ${obj}
    COMMAND ${TRELVANE_CLANG_CL} --target=${TRELVANE_MSVC_TARGET} /nologo /O2 /GS- /W4 /WX
            ${TRELVANE_MSVC_FLAGS} /I${PROJECT_SOURCE_DIR}/include ${arg_FLAGS} /c /Fo${obj}
            -- ${arg_SOURCE}
    DEPENDS ${arg_SOURCE} ${arg_HEADERS} ${PROJECT_SOURCE_DIR}/include/Trelvane.h VERBATIM)
  # A failed link leaves no program behind for the test to run.
  add_custom_command(OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${exe}
    COMMAND ${TRELVANE_LLD_LINK} /nologo /entry:start /subsystem:console /nodefaultlib
            /out:${exe} ${obj} ${arg_LIBS} ${TRELVANE_MSVC_KERNEL32}
    DEPENDS ${obj} ${arg_LIBS} ${TRELVANE_MSVC_KERNEL32} trelvane_msvc_kernel32 ${arg_DEPENDS}
    VERBATIM)
  add_custom_target(${arg_NAME} ALL DEPENDS ${exe})
endfunction()
