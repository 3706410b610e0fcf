# Trelvane.dll: no lib prefix, one export by name at ordinal 1 (the .def
# file), a version resource, and the compiler's runtime linked in so that
# only system DLLs are imported.
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/src/Trelvane.rc.in ${PROJECT_BINARY_DIR}/Trelvane.rc @ONLY)
target_sources(Trelvane PRIVATE src/Trelvane.def ${PROJECT_BINARY_DIR}/Trelvane.rc)
set_target_properties(Trelvane PROPERTIES PREFIX "" IMPORT_PREFIX "")
if(MINGW)
  target_link_options(Trelvane PRIVATE -static-libgcc -static-libstdc++ -Wl,--kill-at)
endif()
