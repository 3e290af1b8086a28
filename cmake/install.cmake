# cmake --install lays out a package a host project finds with
# find_package(Korvane), one per architecture (x86 or x64: the build's), and
# that layout is the release zip (scripts/package.sh):
#   README.md, LICENSE                the user's README (package/README.md.in)
#   bin/korvane.dll, bin/korvane.pdb
#   bin/kvserver.exe, bin/kvclient.exe and their PDBs
#   include/korvane.h                 the public header
#   lib/korvane.lib                   the import library for Visual C++ hosts
#   lib/korvane.def                   the export list
#   lib/cmake/Korvane/                Korvane::korvane (the DLL), Korvane::static
#                                     (MinGW only)
#   mingw/lib/libkorvane.dll.a        the import library for MinGW hosts
#   mingw/lib/libkorvane_static.a     the static library, GCC's
#   mingw/include/korvane/{net,sync,log,util}/*.h   its headers
#   examples/host/                    the example host project
#   docs/protocol.md
# What only GCC can use is under mingw/, apart from what a Visual C++ host
# uses.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(korvane PROPERTIES EXPORT_NAME korvane)
set_target_properties(korvane_static PROPERTIES EXPORT_NAME static)

set(KORVANE_INSTALL_MINGW_LIBDIR mingw/lib)
set(KORVANE_INSTALL_MINGW_INCLUDEDIR mingw/include)
install(TARGETS korvane korvane_static EXPORT KorvaneTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${KORVANE_INSTALL_MINGW_LIBDIR})
install(TARGETS kvserver kvclient RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Each image's PDB beside it (cmake/release.cmake writes them there).
get_property(KORVANE_RELEASE_IMAGE_ROWS GLOBAL PROPERTY KORVANE_RELEASE_IMAGES)
foreach(row IN LISTS KORVANE_RELEASE_IMAGE_ROWS)
  string(REGEX REPLACE "\\.[a-z]+\\|.*" ".pdb" pdb "${row}")
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${pdb} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
install(FILES include/korvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${KORVANE_DEF} ${KORVANE_PLATFORM_IMPORT_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir net sync log util)
  install(DIRECTORY ${dir}/ DESTINATION ${KORVANE_INSTALL_MINGW_INCLUDEDIR}/korvane/${dir}
    FILES_MATCHING PATTERN "*.h")
endforeach()

# The user's README, of the build's architecture, and what it links to.
if(KORVANE_ARCH STREQUAL "x86")
  set(KORVANE_HARDENING_MORE ", marked as registering no structured exception handler (NO_SEH),")
else()
  set(KORVANE_HARDENING_MORE ", 64-bit (high-entropy) randomization")
endif()
configure_file(package/README.md.in ${CMAKE_BINARY_DIR}/package-readme/README.md @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-readme/README.md LICENSE DESTINATION .)
install(FILES examples/host/CMakeLists.txt examples/host/main.cpp DESTINATION examples/host)
install(FILES docs/protocol.md DESTINATION docs)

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
