# Programs built the MSVC way, with no C runtime: clang-cl compiles,
# lld-link links at its default settings (so /SAFESEH on x86) with
# /nodefaultlib, and a kernel32 import library that llvm-dlltool makes
# from kernel32.def supplies ExitProcess, GetStdHandle and WriteFile. A
# program's entry point is `void __cdecl start(void)`; it must define
# `int _fltused` if it uses floating point and end with ExitProcess.
#
#   include(clang_cl.cmake)       finds TRELVANE_MSVC_TOOLS (TRELVANE_TOOL_*,
#                                 cmake/Tools.cmake) and sets, for this
#                                 build's pointer size, TRELVANE_MSVC_ARCH
#                                 (x86, x64), TRELVANE_MSVC_TARGET (the clang
#                                 target) and TRELVANE_MSVC_KERNEL32
#   trelvane_msvc_kernel32(ARCH VAR)
#                                 the kernel32 import library for ARCH (x86
#                                 or x64) in VAR, made once per build by the
#                                 target trelvane_msvc_kernel32_ARCH (any
#                                 folder may ask for it)
#   trelvane_msvc_exe(NAME n SOURCE file.c [FLAGS ...] [LIBS ...] [HEADERS ...]
#                     [DEPENDS ...])
#                                 builds ${CMAKE_CURRENT_BINARY_DIR}/msvc/n.exe
#                                 against the LIBS (paths to .lib files)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Tools.cmake)
set(TRELVANE_MSVC_TOOLS clang-cl lld-link llvm-dlltool)
trelvane_find_programs(${TRELVANE_MSVC_TOOLS})

function(trelvane_msvc_kernel32 arch var)
  set(dir ${PROJECT_BINARY_DIR}/msvc/${arch})
  set(${var} ${dir}/kernel32.lib PARENT_SCOPE)
  if(TARGET trelvane_msvc_kernel32_${arch} OR NOT TRELVANE_TOOL_llvm_dlltool)
    return()
  endif()
  file(MAKE_DIRECTORY ${dir})
  if(arch STREQUAL "x86")
    set(def ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kernel32.def)
    set(machine -m i386 -k)
  else()
    # x64 has one calling convention and no stdcall decoration.
    file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kernel32.def text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(def ${dir}/kernel32.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "${text}" @ONLY)
    set(machine -m i386:x86-64)
  endif()
  add_custom_command(OUTPUT ${dir}/kernel32.lib
    COMMAND ${TRELVANE_TOOL_llvm_dlltool} ${machine} -d ${def} -l ${dir}/kernel32.lib
    DEPENDS ${def} VERBATIM)
  add_custom_target(trelvane_msvc_kernel32_${arch} ALL DEPENDS ${dir}/kernel32.lib)
endfunction()

set(TRELVANE_MSVC_DIR ${CMAKE_CURRENT_BINARY_DIR}/msvc)
file(MAKE_DIRECTORY ${TRELVANE_MSVC_DIR})
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TRELVANE_MSVC_ARCH x86)
  set(TRELVANE_MSVC_TARGET i686-pc-windows-msvc)
  # MSVC's own default; without SSE2 clang-cl also ignores /Gr.
  set(TRELVANE_MSVC_FLAGS /arch:SSE2)
else()
  set(TRELVANE_MSVC_ARCH x64)
  set(TRELVANE_MSVC_TARGET x86_64-pc-windows-msvc)
  set(TRELVANE_MSVC_FLAGS "")
endif()
trelvane_msvc_kernel32(${TRELVANE_MSVC_ARCH} TRELVANE_MSVC_KERNEL32)

function(trelvane_msvc_exe)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;SOURCE" "FLAGS;LIBS;HEADERS;DEPENDS")
  foreach(tool IN LISTS TRELVANE_MSVC_TOOLS)
    string(MAKE_C_IDENTIFIER ${tool} id)
    if(NOT TRELVANE_TOOL_${id})
      return() # its test says what is missing (trelvane_test NEEDS)
    endif()
  endforeach()
  set(obj ${TRELVANE_MSVC_DIR}/${arg_NAME}.obj)
  set(exe ${TRELVANE_MSVC_DIR}/${arg_NAME}.exe)
  # clang-cl reads a path that starts with / as an option: -- ends them.
  add_custom_command(OUTPUT ${obj}
    COMMAND ${TRELVANE_TOOL_clang_cl} --target=${TRELVANE_MSVC_TARGET} /nologo /O2 /GS- /W4 /WX
            ${TRELVANE_MSVC_FLAGS} /I${PROJECT_SOURCE_DIR}/include ${arg_FLAGS} /c /Fo${obj}
            -- ${arg_SOURCE}
    DEPENDS ${arg_SOURCE} ${arg_HEADERS} ${PROJECT_SOURCE_DIR}/include/Trelvane.h VERBATIM)
  # A failed link leaves no program behind for the test to run.
  add_custom_command(OUTPUT ${exe}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${exe}
    COMMAND ${TRELVANE_TOOL_lld_link} /nologo /entry:start /subsystem:console /nodefaultlib
            /out:${exe} ${obj} ${arg_LIBS} ${TRELVANE_MSVC_KERNEL32}
    DEPENDS ${obj} ${arg_LIBS} ${TRELVANE_MSVC_KERNEL32} trelvane_msvc_kernel32_${TRELVANE_MSVC_ARCH} ${arg_DEPENDS}
    VERBATIM)
  add_custom_target(${arg_NAME} ALL DEPENDS ${exe})
endfunction()
