# find_package(Trelvane 1 CONFIG REQUIRED) with CMAKE_PREFIX_PATH set to the
# unpacked Windows release zip gives the imported target Trelvane::Trelvane:
# the x86 or x64 Trelvane.dll by the consumer's pointer size, with its
# import library Trelvane.lib and include/Trelvane.h. Copy the DLL beside
# the program, for example with $<TARGET_RUNTIME_DLLS:program>.
get_filename_component(_trelvane_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

# _trelvane_refuse(MESSAGE...): the package is not found, and says why (the
# parts are joined; a semicolon would split them).
macro(_trelvane_refuse)
  set(Trelvane_FOUND FALSE)
  string(CONCAT Trelvane_NOT_FOUND_MESSAGE ${ARGV})
  unset(_trelvane_root)
  unset(_trelvane_arch)
  return()
endmacro()

if(NOT WIN32 AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  _trelvane_refuse("this Trelvane package holds Windows DLLs, and the project targets "
    "${CMAKE_SYSTEM_NAME}: build and install Trelvane from source for it.")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_trelvane_arch x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_trelvane_arch x64)
else()
  _trelvane_refuse("the pointer size of the project is unknown ('${CMAKE_SIZEOF_VOID_P}'): "
    "enable C or C++ (project() or enable_language()) before find_package(Trelvane), "
    "so that the x86 or x64 DLL can be chosen.")
endif()
if(CMAKE_C_COMPILER_ARCHITECTURE_ID MATCHES "ARM" OR CMAKE_CXX_COMPILER_ARCHITECTURE_ID MATCHES "ARM")
  _trelvane_refuse("this zip holds x86 and x64 DLLs only; the project targets "
    "${CMAKE_C_COMPILER_ARCHITECTURE_ID}${CMAKE_CXX_COMPILER_ARCHITECTURE_ID}.")
endif()
foreach(_trelvane_file ${_trelvane_arch}/Trelvane.dll ${_trelvane_arch}/Trelvane.lib include/Trelvane.h)
  if(NOT EXISTS "${_trelvane_root}/${_trelvane_file}")
    _trelvane_refuse("the project builds ${_trelvane_arch} code (CMAKE_SIZEOF_VOID_P ${CMAKE_SIZEOF_VOID_P}), and "
      "${_trelvane_root} has no ${_trelvane_file}: this architecture is not in the zip.")
  endif()
endforeach()
unset(_trelvane_file)

if(NOT TARGET Trelvane::Trelvane)
  add_library(Trelvane::Trelvane SHARED IMPORTED)
  set_target_properties(Trelvane::Trelvane PROPERTIES
    IMPORTED_LOCATION "${_trelvane_root}/${_trelvane_arch}/Trelvane.dll"
    IMPORTED_IMPLIB "${_trelvane_root}/${_trelvane_arch}/Trelvane.lib"
    INTERFACE_INCLUDE_DIRECTORIES "${_trelvane_root}/include")
endif()
set(Trelvane_FOUND TRUE)
unset(_trelvane_root)
unset(_trelvane_arch)
