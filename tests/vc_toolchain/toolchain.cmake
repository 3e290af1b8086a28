# clang-cl and lld-link as a Visual C++ user's developer prompt gives cl and
# link, x86 or x64, for an outside project (scripts/test-package.sh builds
# examples/host with it):
#   cmake -S PROJECT -B BUILD -DCMAKE_TOOLCHAIN_FILE=<korvane>/tests/vc_toolchain/toolchain.cmake
#         -DKORVANE_VC_LIB_DIR=<korvane build>/vc-toolchain/lib [-DKORVANE_ARCH=x64]
# KORVANE_VC_LIB_DIR is the suite's stand-in for the LIB folders: msvcrt.lib
# (the runtime's static part and ucrtbase.dll's imports), oldnames.lib,
# kernel32.lib and user32.lib, built by tests/CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Windows)
# try_compile projects read this file again: they get the folder and the
# architecture too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANE_VC_LIB_DIR KORVANE_ARCH)
if(NOT KORVANE_VC_LIB_DIR OR NOT EXISTS ${KORVANE_VC_LIB_DIR}/msvcrt.lib)
  message(FATAL_ERROR "set KORVANE_VC_LIB_DIR to the build's vc-toolchain/lib folder (after a build of the suite)")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/flags.cmake)
set(CMAKE_SYSTEM_PROCESSOR ${KORVANE_SYSTEM_PROCESSOR})
set(CMAKE_C_COMPILER ${KORVANE_VC_CL})
set(CMAKE_CXX_COMPILER ${KORVANE_VC_CL})
# Also given to CMake's compiler identification, which sees no other flags.
set(CMAKE_C_COMPILER_TARGET ${KORVANE_MSVC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${KORVANE_MSVC_TARGET})
set(CMAKE_LINKER ${KORVANE_VC_LINK})
set(CMAKE_AR ${KORVANE_VC_LIB})
find_program(CMAKE_RC_COMPILER NAMES llvm-rc REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt REQUIRED)

list(JOIN KORVANE_VC_FLAGS " " _korvane_vc_flags)
set(CMAKE_C_FLAGS_INIT "${_korvane_vc_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_korvane_vc_flags}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "/libpath:${KORVANE_VC_LIB_DIR} /manifest:no")
endforeach()
# There is one C runtime here, the release DLL one (/MD), and of the SDK's
# libraries only kernel32.lib and user32.lib.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
set(CMAKE_C_STANDARD_LIBRARIES "kernel32.lib user32.lib" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "kernel32.lib user32.lib" CACHE STRING "" FORCE)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
