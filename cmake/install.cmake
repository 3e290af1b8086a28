# cmake --install lays out a package a host project finds with
# find_package(Korvane):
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
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KorvaneConfig.cmake ${CMAKE_BINARY_DIR}/KorvaneConfigVersion.cmake
  DESTINATION ${KORVANE_CMAKE_DIR})
