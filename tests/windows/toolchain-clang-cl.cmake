# MSVC-style CMake projects without a C runtime, as clang_cl.cmake builds
# single programs: clang-cl compiles, lld-link links at its defaults
# (/SAFESEH on x86) with /nodefaultlib and the entry point `start`, against
# one import library for kernel32 and whatever the project links.
#
#   cmake -S project -B out --toolchain tests/windows/toolchain-clang-cl.cmake
#         -DTRELVANE_MSVC_ARCH=x86|x64 -DTRELVANE_MSVC_KERNEL32=/path/kernel32.lib
#
# The kernel32.lib is the one clang_cl.cmake makes (TRELVANE_MSVC_KERNEL32
# there). Programs define `void __cdecl start(void)`, end with ExitProcess
# and define `int _fltused` if they use floating point.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELVANE_MSVC_ARCH TRELVANE_MSVC_KERNEL32)
if(TRELVANE_MSVC_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
  set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
  set(arch_flags "/arch:SSE2")
elseif(TRELVANE_MSVC_ARCH STREQUAL "x64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
  set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
  set(arch_flags "")
else()
  message(FATAL_ERROR "set TRELVANE_MSVC_ARCH to x86 or x64")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/Tools.cmake)
trelvane_find_llvm(CMAKE_C_COMPILER clang-cl REQUIRED)
trelvane_find_llvm(CMAKE_CXX_COMPILER clang-cl REQUIRED)
trelvane_find_llvm(CMAKE_LINKER lld-link REQUIRED)
trelvane_find_llvm(CMAKE_AR llvm-lib REQUIRED)
set(CMAKE_MT "")
# Without a C runtime no test program links: check the compiler only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "/GS- ${arch_flags}")
set(CMAKE_CXX_FLAGS_INIT "/GS- ${arch_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /entry:start /manifest:no")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "/nodefaultlib /manifest:no")
set(CMAKE_C_STANDARD_LIBRARIES "${TRELVANE_MSVC_KERNEL32}" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "${TRELVANE_MSVC_KERNEL32}" CACHE STRING "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
