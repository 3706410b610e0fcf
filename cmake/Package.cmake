# A Debian package of what cmake --install puts under /usr: the library with
# its soname links, the header, the CMake package, trelvane.pc (absolute
# paths under /usr: Install.cmake) and the copyright file. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs then picks the multiarch
# libdir) and run cpack; packaging/deb.sh does both. The packaging tests are
# registered here, after the rest of the suite.
if(UNIX AND NOT APPLE)
  set(TRELVANE_LOCAL_VERSION "" CACHE STRING "A label for the package's version, VERSION+LABEL (dirty)")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME trelvane)
  trelvane_release_version() # cmake/version.cmake
  set(CPACK_PACKAGE_VERSION ${TRELVANE_RELEASE_VERSION})
  set(CPACK_PACKAGE_VENDOR "Trelvane")
  set(CPACK_PACKAGE_CONTACT "Trelvane maintainers <trelvane@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # Co-installable for several architectures: all that differs lies in the
  # multiarch libdir. CPack 3.25 has no variable for the field, so it rides
  # on a line of its own after Section's.
  set(CPACK_DEBIAN_PACKAGE_SECTION "libs\nMulti-Arch: same")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file, and ldconfig after install and removal.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  # share/doc/trelvane/copyright, in Debian's machine-readable format, made
  # from LICENSE.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence text")
  endif()
  set(TRELVANE_COPYRIGHT ${CMAKE_MATCH_1})
  string(REPLACE "\n\n" "\n.\n" license "${CMAKE_MATCH_2}")
  string(REPLACE "\n" "\n " TRELVANE_LICENSE_TEXT " ${license}")
  configure_file(packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/trelvane)
  include(CPack)
endif()

if(TRELVANE_BUILD_TESTS)
  add_subdirectory(packaging)
endif()
