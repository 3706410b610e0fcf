# Trelvane.dll: no lib prefix, one export by name at ordinal 1 (the .def
# file) and a version resource. It is linked with no runtime at all: the
# function calls nothing, and MinGW's DLL start-up would act on the host's
# threads (it resets the x87 control word on every thread attach). A call
# the compiler slipped in would fail this link.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/src/Trelvane.rc.in ${PROJECT_BINARY_DIR}/Trelvane.rc @ONLY)
target_sources(Trelvane PRIVATE src/Trelvane.def src/dll_entry.c ${PROJECT_BINARY_DIR}/Trelvane.rc)
set_target_properties(Trelvane PROPERTIES PREFIX "" IMPORT_PREFIX "")
if(MINGW)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(entry _TrelvaneDllEntry@12)
  else()
    set(entry TrelvaneDllEntry)
  endif()
  target_link_options(Trelvane PRIVATE -nostdlib -Wl,--entry,${entry} -Wl,--no-insert-timestamp)
endif()
