# clang for i686-pc-windows-msvc (or, with -DKORVANE_ARCH=x64,
# x86_64-pc-windows-msvc) with lld-link: a compiler of the platform's C++
# interface, for the outside project in this folder. There is no Visual C++
# runtime or SDK on these machines: the compiler check builds a static
# library only, no default libraries are linked, and the project brings its
# own runtime.cpp and takes kernel32 and user32 from MinGW's import libraries.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/arch.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_ARCH)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KORVANE_SYSTEM_PROCESSOR})
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET ${KORVANE_MSVC_TARGET})
set(CMAKE_AR llvm-ar)
set(CMAKE_RC_COMPILER llvm-rc)
set(CMAKE_MT llvm-mt)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
