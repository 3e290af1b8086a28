# A Visual C++ user's build environment, made of what Debian ships: clang-cl
# and lld-link for cl and link, Wine's C runtime and Windows headers for the
# SDK's (package libwine-dev, of the architecture), libc++'s headers for the standard C++
# headers (libc++-14-dev; headers only, there is no libc++ library here).
# Of those, the C library's (<cstdio>, <cstdlib>, <cstring>, <cstdint>)
# compile; <new>, <exception>, <typeinfo> and the containers, which want
# Visual C++'s own vcruntime headers or more of the C runtime's, do not. The
# hosts built here use the C library only, as the README's example does.
# Included by tests/CMakeLists.txt, which builds the import libraries and the
# runtime's static part into a folder of the build, and by toolchain.cmake,
# which gives an outside project the same compiler against that folder.
#
# The architecture is cmake/arch.cmake's KORVANE_ARCH (x86 unless given).
# Sets KORVANE_VC_CL, KORVANE_VC_LINK, KORVANE_VC_LIB (llvm-lib),
# KORVANE_VC_WINE_LIBS (Wine's import libraries, the source of the export
# lists) and KORVANE_VC_FLAGS, the compiler options that stand in for the
# INCLUDE variable of a developer prompt.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/arch.cmake)
find_program(KORVANE_VC_CL NAMES clang-cl clang-cl-14 PATHS /usr/lib/llvm-14/bin REQUIRED)
find_program(KORVANE_VC_LINK NAMES lld-link REQUIRED)
find_program(KORVANE_VC_LIB NAMES llvm-lib REQUIRED)

set(KORVANE_VC_WINE_INCLUDE /usr/include/wine/wine)
set(KORVANE_VC_WINE_LIBS ${KORVANE_WINE_LIBS})
file(REAL_PATH ${KORVANE_VC_CL} _korvane_vc_cl_real)
get_filename_component(_korvane_vc_llvm ${_korvane_vc_cl_real} DIRECTORY)
get_filename_component(KORVANE_VC_LIBCXX_INCLUDE ${_korvane_vc_llvm}/../include/c++/v1 ABSOLUTE)
foreach(path ${KORVANE_VC_WINE_INCLUDE}/msvcrt/stdio.h ${KORVANE_VC_WINE_INCLUDE}/windows/windows.h
             ${KORVANE_VC_WINE_LIBS}/libucrtbase.a ${KORVANE_VC_LIBCXX_INCLUDE}/cstdio)
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "${path} is missing: scripts/setup.sh installs libwine-dev (:i386 and :amd64) and libc++-14-dev")
  endif()
endforeach()

set(KORVANE_VC_FLAGS --target=${KORVANE_MSVC_TARGET}
    /imsvc${KORVANE_VC_LIBCXX_INCLUDE} /imsvc${KORVANE_VC_WINE_INCLUDE}/msvcrt /imsvc${KORVANE_VC_WINE_INCLUDE}/windows
    # libc++'s headers would name their library (c++.lib) for the linker.
    /D_LIBCPP_NO_AUTO_LINK)
# Wine 8's winnt.h defines these as inline functions (on x86; on x64 the
# 128-bit exchange), which clang rejects as redefinitions of its builtins:
# the definitions are renamed away.
foreach(name _InterlockedAnd64 _InterlockedCompareExchangePointer _InterlockedDecrement64
             _InterlockedExchangeAdd64 _InterlockedExchangePointer _InterlockedIncrement64
             _InterlockedOr64 _InterlockedXor64 _InterlockedCompareExchange128)
  list(APPEND KORVANE_VC_FLAGS /D${name}=wine${name})
endforeach()
