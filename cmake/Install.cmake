# cmake --install: the header, the library, a CMake package giving
# Trelvane::Trelvane (find_package(Trelvane CONFIG)) and trelvane.pc.
include(CMakePackageConfigHelpers)
set(TRELVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Trelvane)

install(TARGETS Trelvane EXPORT TrelvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TrelvaneTargets NAMESPACE Trelvane:: DESTINATION ${TRELVANE_CMAKE_DIR})

configure_package_config_file(cmake/TrelvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TrelvaneConfig.cmake INSTALL_DESTINATION ${TRELVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TrelvaneConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TrelvaneConfig.cmake ${PROJECT_BINARY_DIR}/TrelvaneConfigVersion.cmake
  DESTINATION ${TRELVANE_CMAKE_DIR})

# Relocatable, the prefix found from where the .pc file lies; except under
# /usr (the Debian package), where the paths are absolute, so that pkgconf
# knows -L/usr/lib/... and -I/usr/include for system directories and leaves
# them out of consumers' command lines.
set(TRELVANE_PC_CFLAGS "")
if(NOT BUILD_SHARED_LIBS)
  set(TRELVANE_PC_CFLAGS " -DTRELVANE_STATIC")
endif()
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(TRELVANE_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH TRELVANE_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(TRELVANE_PC_PREFIX "\${pcfiledir}/${TRELVANE_PC_PREFIX}")
endif()
configure_file(cmake/trelvane.pc.in ${PROJECT_BINARY_DIR}/trelvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/trelvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
