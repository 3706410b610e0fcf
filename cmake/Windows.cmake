# Trelvane.dll: no lib prefix, one export by name at ordinal 1 (the .def
# file) and a version resource. It is linked with no runtime at all: the
# function calls nothing, and MinGW's DLL start-up would act on the host's
# threads (it resets the x87 control word on every thread attach). A call
# the compiler slipped in would fail this link.
enable_language(RC)
if(MINGW)
  # windres hands the script to the C preprocessor through the shell, with
  # paths quoted for spaces only: a source path holding ' ( ; or $ breaks
  # the build or runs as a command. --use-temp-file runs the preprocessor
  # without a shell. The script includes only system headers, and windres
  # quotes -I paths for that shell, so the include directories stay out.
  set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> -O coff --use-temp-file <DEFINES> <FLAGS> <SOURCE> <OBJECT>")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/Trelvane.rc.in ${PROJECT_BINARY_DIR}/Trelvane.rc @ONLY)
target_sources(Trelvane PRIVATE src/Trelvane.def src/dll_entry.c ${PROJECT_BINARY_DIR}/Trelvane.rc)
set_target_properties(Trelvane PROPERTIES PREFIX "" IMPORT_PREFIX "")
if(MINGW)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(entry _TrelvaneDllEntry@12)
    # No handler to register, and saying so keeps scanners from flagging the
    # DLL as lacking SafeSEH (IMAGE_DLLCHARACTERISTICS_NO_SEH).
    target_link_options(Trelvane PRIVATE -Wl,--no-seh)
  else()
    set(entry TrelvaneDllEntry)
  endif()
  target_link_options(Trelvane PRIVATE -nostdlib -Wl,--entry,${entry} -Wl,--no-insert-timestamp)
endif()

# Trelvane.lib beside the DLL, for MSVC-style links. MinGW's Trelvane.dll.a
# holds ordinary objects that lack the SafeSEH mark, which a default x86
# MSVC or lld-link link refuses; llvm-dlltool writes short import objects.
include(${CMAKE_CURRENT_LIST_DIR}/Tools.cmake)
trelvane_find_programs(llvm-dlltool)
if(TRELVANE_TOOL_llvm_dlltool)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(machine i386)
  else()
    set(machine i386:x86-64)
  endif()
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/Trelvane.lib
    COMMAND ${TRELVANE_TOOL_llvm_dlltool} -m ${machine} -d ${PROJECT_SOURCE_DIR}/src/Trelvane.def
            -l ${PROJECT_BINARY_DIR}/Trelvane.lib
    DEPENDS ${PROJECT_SOURCE_DIR}/src/Trelvane.def VERBATIM)
  add_custom_target(Trelvane_msvc_lib ALL DEPENDS ${PROJECT_BINARY_DIR}/Trelvane.lib)
else()
  message(WARNING "llvm-dlltool not found: no Trelvane.lib for MSVC links (run scripts/deps.sh test)")
endif()
