# A CMake toolchain for MSVC-style Windows programs from Linux: clang-cl-14
# compiles, lld-link-14 links at its defaults (/SAFESEH on x86), and no C
# runtime or Windows SDK is needed. The program's entry point is
# `void __cdecl start(void)`, ending with ExitProcess; kernel32 comes from
# the import library in TRELVANE_KERNEL32_LIB (made with llvm-dlltool from
# tests/windows/kernel32.def). TRELVANE_CLANG_CL_ARCH is x86 or x64.
set(CMAKE_SYSTEM_NAME Windows)
if(TRELVANE_CLANG_CL_ARCH STREQUAL "x86")
  set(CMAKE_SYSTEM_PROCESSOR X86)
  set(triple i686-pc-windows-msvc)
  # MSVC's own default for x86.
  set(arch_flags /arch:SSE2)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
  set(triple x86_64-pc-windows-msvc)
  set(arch_flags "")
endif()
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
# Without a C runtime a test program cannot link: compile checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TRELVANE_CLANG_CL_ARCH TRELVANE_KERNEL32_LIB)
set(CMAKE_C_FLAGS_INIT "/GS- ${arch_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /entry:start /manifest:no")
set(CMAKE_C_STANDARD_LIBRARIES "${TRELVANE_KERNEL32_LIB}" CACHE STRING "" FORCE)
find_program(WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
