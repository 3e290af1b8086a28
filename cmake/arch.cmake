# The architecture a build is for, and every value that follows from it, in
# this one place. KORVANE_ARCH is x86 or x64: the project's own build takes it
# from its compiler (CMAKE_SIZEOF_VOID_P); the toolchain files of the outside
# projects under tests/ are given it (-DKORVANE_ARCH=x64; x86 when unset).
#
#   value                       x86                                  x64
#   KORVANE_EXPORT_NAME         ?CreateKorvane@@YAPAUIKorvane@@XZ    ?CreateKorvane@@YAPEAUIKorvane@@XZ
#   KORVANE_DLLTOOL_MACHINE     i386                                 i386:x86-64
#   KORVANE_MSVC_TARGET         i686-pc-windows-msvc                 x86_64-pc-windows-msvc
#   KORVANE_MINGW_TRIPLE        i686-w64-mingw32                     x86_64-w64-mingw32
#   KORVANE_WINE_LIBS           Wine's import libraries of the architecture (libwine-dev)
#   KORVANE_C_SYMBOL_PREFIX     _ (i386 C symbols carry one)         (none)
#   KORVANE_PACKAGE_SYSTEM      win32                                win64 (the package's name)
#   KORVANE_SYSTEM_PROCESSOR    x86                                  AMD64 (CMAKE_SYSTEM_PROCESSOR)
#   KORVANE_WINEARCH            win32                                win64 (the Wine prefix's)
#   KORVANE_VS_PLATFORM         Win32                                x64 (Visual Studio's platform:
#                                                                    NuGet's folders, cmake -A)
#   KORVANE_ARCH_BITS           32                                   64
#
# The export is the platform's decoration of IKorvane* __cdecl
# CreateKorvane(): YA (a global function, __cdecl), PA or, on x64, PEA (a
# pointer, __ptr64) to UIKorvane@@ (the struct), X (no arguments), Z.
if(CMAKE_SIZEOF_VOID_P)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_korvane_compiler_arch x64)
  else()
    set(_korvane_compiler_arch x86)
  endif()
  if(KORVANE_ARCH AND NOT KORVANE_ARCH STREQUAL _korvane_compiler_arch)
    message(FATAL_ERROR "KORVANE_ARCH is ${KORVANE_ARCH}, but the compiler builds for ${_korvane_compiler_arch}")
  endif()
  set(KORVANE_ARCH ${_korvane_compiler_arch})
elseif(NOT KORVANE_ARCH)
  set(KORVANE_ARCH x86)
endif()

if(KORVANE_ARCH STREQUAL "x86")
  set(KORVANE_EXPORT_NAME "?CreateKorvane@@YAPAUIKorvane@@XZ")
  set(KORVANE_DLLTOOL_MACHINE i386)
  set(KORVANE_MSVC_TARGET i686-pc-windows-msvc)
  set(KORVANE_MINGW_TRIPLE i686-w64-mingw32)
  set(KORVANE_WINE_LIBS /usr/lib/i386-linux-gnu/wine/i386-windows)
  set(KORVANE_C_SYMBOL_PREFIX "_")
  set(KORVANE_PACKAGE_SYSTEM win32)
  set(KORVANE_SYSTEM_PROCESSOR x86)
  set(KORVANE_WINEARCH win32)
  set(KORVANE_VS_PLATFORM Win32)
  set(KORVANE_ARCH_BITS 32)
elseif(KORVANE_ARCH STREQUAL "x64")
  set(KORVANE_EXPORT_NAME "?CreateKorvane@@YAPEAUIKorvane@@XZ")
  set(KORVANE_DLLTOOL_MACHINE i386:x86-64)
  set(KORVANE_MSVC_TARGET x86_64-pc-windows-msvc)
  set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
  set(KORVANE_WINE_LIBS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  set(KORVANE_C_SYMBOL_PREFIX "")
  set(KORVANE_PACKAGE_SYSTEM win64)
  set(KORVANE_SYSTEM_PROCESSOR AMD64)
  set(KORVANE_WINEARCH win64)
  set(KORVANE_VS_PLATFORM x64)
  set(KORVANE_ARCH_BITS 64)
else()
  message(FATAL_ERROR "KORVANE_ARCH is x86 or x64, not '${KORVANE_ARCH}'")
endif()
