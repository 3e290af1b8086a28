# cmake --install lays out a package a host project finds with
# find_package(Korvane), one per architecture (x86 or x64: the build's):
#   bin/korvane.dll
#   lib/libkorvane.dll.a              the import library for MinGW hosts
#   lib/korvane.lib                   the import library for Visual C++ hosts
#   lib/libkorvane_static.a, lib/korvane.def
#   include/korvane.h                 the public header
#   include/korvane/{net,sync,log,util}/*.h   the utility layer's headers
#   lib/cmake/Korvane/                Korvane::korvane (the DLL), Korvane::static
#                                     (MinGW only)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(korvane PROPERTIES EXPORT_NAME korvane)
set_target_properties(korvane_static PROPERTIES EXPORT_NAME static)

install(TARGETS korvane korvane_static EXPORT KorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/korvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KORVANE_DEF} ${KORVANE_PLATFORM_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir net sync log util)
  install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/korvane/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()

set(KORVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Korvane)
install(EXPORT KorvaneTargets NAMESPACE Korvane:: DESTINATION ${KORVANE_CMAKE_DIR})
configure_package_config_file(cmake/KorvaneConfig.cmake.in
  ${CMAKE_BINARY_DIR}/KorvaneConfig.cmake INSTALL_DESTINATION ${KORVANE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
# The version file: CMake's own comparison of versions (KorvaneVersionNumber,
# which leaves the architecture aside), then cmake/KorvaneConfigVersion.cmake.in
# refuses a project that builds for the other architecture, saying which
# package it found and which it needs.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaneVersionNumber.cmake
  COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
configure_file(cmake/KorvaneConfigVersion.cmake.in ${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/KorvaneConfig.cmake ${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake
  ${CMAKE_BINARY_DIR}/KorvaneVersionNumber.cmake DESTINATION ${KORVANE_CMAKE_DIR})

# The release zip's name, for scripts/package.sh: the version and the
# system, win32 (x86) or win64 (x64).
set(KORVANE_PACKAGE_NAME korvane-${PROJECT_VERSION}-${KORVANE_PACKAGE_SYSTEM} CACHE INTERNAL "the release zip's name")
