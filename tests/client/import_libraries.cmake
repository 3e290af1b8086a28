# The import libraries and the programs linked through them, checked with
# LLVM's object tools. Run by CTest:
#   cmake ARCH -DCHECK=platform-lib  -DREADOBJ=... -DNM=... -DFILE=korvane.lib   -P import_libraries.cmake
#   cmake ARCH -DCHECK=mingw-lib     -DNM=... -DFILE=libkorvane.dll.a            -P import_libraries.cmake
#   cmake ARCH -DCHECK=host-imports  -DREADOBJ=... -DFILE=program.exe            -P import_libraries.cmake
# ARCH is the architecture's export name and C symbol prefix (cmake/arch.cmake):
#   -DEXPORT=?CreateKorvane@@YAPAUIKorvane@@XZ -DPREFIX=_   (x86)
#   -DEXPORT=?CreateKorvane@@YAPEAUIKorvane@@XZ -DPREFIX=   (x64)
set(export_name "${EXPORT}")
if(NOT export_name MATCHES "^[?]CreateKorvane@@YAP")
  message(FATAL_ERROR "import_libraries.cmake: EXPORT is '${EXPORT}'")
endif()

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(expect_line text line)
  string(FIND "\n${text}\n" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${FILE}: no line \"${line}\" in:\n${text}")
  endif()
endfunction()

# Lines of `text` that match `regex`, counted.
function(count_lines out text regex)
  string(REPLACE "\n" ";" lines "${text}")
  list(FILTER lines INCLUDE REGEX "${regex}")
  list(LENGTH lines n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "platform-lib")
  # One short import object: both symbols of the decorated name, imported by
  # that exact name (name type "name": neither prefixed nor undecorated).
  run_tool(symbols ${NM} ${FILE})
  expect_line("${symbols}" "00000000 T __imp_${export_name}")
  expect_line("${symbols}" "00000000 T ${export_name}")
  run_tool(objects ${READOBJ} ${FILE})
  count_lines(imports "${objects}" "^Format: COFF-import-file$")
  if(NOT imports EQUAL 1)
    message(FATAL_ERROR "${FILE}: ${imports} import objects, expected 1:\n${objects}")
  endif()
  expect_line("${objects}" "Name type: name")
  expect_line("${objects}" "Symbol: __imp_${export_name}")
elseif(CHECK STREQUAL "mingw-lib")
  # GCC's reference to CreateKorvane (i386 symbols carry a leading underscore,
  # x64 symbols none).
  run_tool(symbols ${NM} ${FILE})
  expect_line("${symbols}" "00000000 T ${PREFIX}_Z13CreateKorvanev")
  expect_line("${symbols}" "00000000 I __imp_${PREFIX}_Z13CreateKorvanev")
  count_lines(defined "${symbols}" " [TI] .*CreateKorvane")
  if(NOT defined EQUAL 2)
    message(FATAL_ERROR "${FILE}: ${defined} CreateKorvane symbols, expected 2:\n${symbols}")
  endif()
elseif(CHECK STREQUAL "host-imports")
  # A linked host imports exactly the one export from korvane.dll.
  run_tool(imports ${READOBJ} --coff-imports ${FILE})
  string(REGEX MATCH "Name: korvane\\.dll\n[^}]*" block "${imports}")
  if(block STREQUAL "")
    message(FATAL_ERROR "${FILE} imports nothing from korvane.dll:\n${imports}")
  endif()
  count_lines(symbols "${block}" "^ *Symbol: ")
  string(REPLACE "?" "[?]" wanted_name "${export_name}")
  count_lines(wanted "${block}" "^ *Symbol: ${wanted_name} \\(")
  if(NOT symbols EQUAL 1 OR NOT wanted EQUAL 1)
    message(FATAL_ERROR "${FILE}: expected only ${export_name} from korvane.dll:\n${block}")
  endif()
else()
  message(FATAL_ERROR "unknown CHECK '${CHECK}'")
endif()
