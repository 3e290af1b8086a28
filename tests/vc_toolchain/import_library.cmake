# Makes a short-format import library of one system DLL for lld-link, whose
# SAFESEH check the GNU-style import libraries Wine ships do not pass:
#   cmake -DNM=llvm-nm -DDLLTOOL=llvm-dlltool -DMACHINE=i386|i386:x86-64 -DPREFIX=_|
#         -DFROM=lib<dll>.a -DDLL=<dll>.dll -DOUT=<dll>.lib -P import_library.cmake
# The export list is every symbol FROM imports (__imp_ symbols; FROM's own
# static helpers are left out). Names keep their decoration (_Sleep@4 on x86)
# and are imported without it, as the platform's import libraries do
# (--kill-at). PREFIX is the underscore every C name of the architecture
# carries (cmake/arch.cmake's KORVANE_C_SYMBOL_PREFIX: "_" on x86, none on
# x64, where a leading underscore is the name's own: _lopen, _errno).
foreach(var NM DLLTOOL MACHINE FROM DLL OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "import_library.cmake: ${var} not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${FROM} OUTPUT_VARIABLE symbols ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${FROM} failed (${status})")
endif()
# "00000000 I __imp__Sleep@4": an import. A cdecl or stdcall name sheds the
# prefix; a fastcall name (@Name@8) has none.
string(REGEX MATCHALL "[0-9a-f]+ I __imp_[^\n]+" imports "${symbols}")
set(names "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^[0-9a-f]+ I __imp_" "" name "${line}")
  # (Not REGEX REPLACE "^_": CMake applies the anchor again after each match.)
  if(PREFIX AND name MATCHES "^_")
    string(SUBSTRING "${name}" 1 -1 name)
  endif()
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "${FROM} imports nothing from ${DLL}")
endif()
list(SORT names)
list(JOIN names "\n" exports)
set(definition "${OUT}.def")
file(WRITE ${definition} "LIBRARY ${DLL}\nEXPORTS\n${exports}\n")
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} --kill-at -D ${DLL} -d ${definition} -l ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed (${status}) on ${definition}")
endif()
