# A Debian package of what cmake --install puts under /usr: the library with
# its soname links, the header, the CMake package and trelvane.pc. Configure
# with -DCMAKE_INSTALL_PREFIX=/usr (GNUInstallDirs then picks the multiarch
# libdir) and run cpack; packaging/deb.sh does both. The packaging tests are
# registered here, after the rest of the suite.
if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME trelvane)
  set(CPACK_PACKAGE_VENDOR "Trelvane")
  set(CPACK_PACKAGE_CONTACT "Trelvane maintainers <trelvane@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A shlibs file, and ldconfig after install and removal.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endif()

if(TRELVANE_BUILD_TESTS)
  add_subdirectory(packaging)
endif()
