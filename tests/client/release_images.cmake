# Checks of the shipped images that read them with the toolchain's tools
# (tests/CMakeLists.txt runs one per image):
#   cmake -DCHECK=pdb-symbol -DIMAGE=F -DAT=export|entry -DSYMBOL=NAME
#         -DREADOBJ=llvm-readobj -DPDBUTIL=llvm-pdbutil -P release_images.cmake
#     the PDB the image's CodeView record names, beside the image, holds a
#     public function symbol NAME at the image's export (a DLL's one export)
#     or at its entry point (a program): what a debugger shows for a frame
#     there.
#   cmake -DCHECK=frame-handlers -DIMAGE=F -DOBJDUMP=objdump -DEXPECT=none|some
#         -P release_images.cmake
#     an x86 image registers a frame-based exception handler only through
#     the thread's handler chain, whose head is fs:[0] (or through the
#     C runtime's _except_handler functions, which compiled __try blocks
#     install there); none: no instruction of the image addresses fs:[0]
#     and it imports no _except_handler, so marking it NO_SEH is true. some:
#     the check finds them (the control: an image known to register some).
cmake_policy(VERSION 3.20)
foreach(var CHECK IMAGE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "release_images.cmake: ${var} not set")
  endif()
endforeach()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(CHECK STREQUAL "pdb-symbol")
  run(debug ${READOBJ} --coff-debug-directory ${IMAGE})
  if(NOT debug MATCHES "PDBFileName: ([^\n]+)")
    message(FATAL_ERROR "${IMAGE} has no CodeView record naming a PDB:\n${debug}")
  endif()
  string(STRIP "${CMAKE_MATCH_1}" pdb_name)
  get_filename_component(dir ${IMAGE} DIRECTORY)
  set(pdb ${dir}/${pdb_name})
  if(NOT EXISTS ${pdb})
    message(FATAL_ERROR "${IMAGE} names ${pdb_name}, which is not beside it")
  endif()

  if(AT STREQUAL "export")
    run(exports ${READOBJ} --coff-exports ${IMAGE})
    if(NOT exports MATCHES "RVA: 0x([0-9A-Fa-f]+)")
      message(FATAL_ERROR "${IMAGE} exports nothing:\n${exports}")
    endif()
  elseif(AT STREQUAL "entry")
    run(headers ${READOBJ} --file-headers ${IMAGE})
    if(NOT headers MATCHES "AddressOfEntryPoint: 0x([0-9A-Fa-f]+)")
      message(FATAL_ERROR "${IMAGE} has no entry point:\n${headers}")
    endif()
  else()
    message(FATAL_ERROR "AT is export or entry, not '${AT}'")
  endif()
  math(EXPR rva "0x${CMAKE_MATCH_1}")

  # The PDB gives addresses as section number (from 1) and offset, in decimal.
  run(sections ${READOBJ} --sections ${IMAGE})
  string(REGEX MATCHALL "Number: [0-9]+\n[^\n]*\n[^\n]*VirtualSize: 0x[0-9A-Fa-f]+\n[^\n]*VirtualAddress: 0x[0-9A-Fa-f]+"
         rows "${sections}")
  set(address "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "Number: ([0-9]+)" _ "${row}")
    set(number ${CMAKE_MATCH_1})
    string(REGEX MATCH "VirtualSize: 0x([0-9A-Fa-f]+)" _ "${row}")
    math(EXPR size "0x${CMAKE_MATCH_1}")
    string(REGEX MATCH "VirtualAddress: 0x([0-9A-Fa-f]+)" _ "${row}")
    math(EXPR start "0x${CMAKE_MATCH_1}")
    math(EXPR end "${start} + ${size}")
    if(rva GREATER_EQUAL start AND rva LESS end)
      math(EXPR offset "${rva} - ${start}")
      string(LENGTH "${number}" digits)
      math(EXPR pad_length "4 - ${digits}")
      string(REPEAT "0" ${pad_length} pad)
      set(address "${pad}${number}:${offset}")
    endif()
  endforeach()
  if(address STREQUAL "")
    message(FATAL_ERROR "RVA ${rva} of ${IMAGE} lies in no section")
  endif()

  run(publics ${PDBUTIL} dump --publics ${pdb})
  # "S_PUB32 [size = 36] `name`" then "flags = function, addr = 0001:5168".
  string(REGEX MATCHALL "S_PUB32 [^`\n]*`[^`\n]+`\n[^\n]*addr = ${address}\n" found "${publics}")
  set(names "")
  foreach(record IN LISTS found)
    if(record MATCHES "`([^`]+)`\n[^\n]*flags = [^\n]*function")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(NOT SYMBOL IN_LIST names)
    string(LENGTH "${publics}" length)
    message(FATAL_ERROR "${pdb_name} has no public function ${SYMBOL} at ${address} (the ${AT} of ${IMAGE}); "
                        "functions there: '${names}' (${length} characters of publics)")
  endif()
  message(STATUS "${pdb_name}: ${SYMBOL} at ${address}, the ${AT} of ${IMAGE}")

elseif(CHECK STREQUAL "frame-handlers")
  run(code ${OBJDUMP} -d ${IMAGE})
  string(REGEX MATCHALL "[^\n]*%fs:0x0([^0-9a-fx][^\n]*)?\n" chain "${code}")
  list(LENGTH chain chain_count)
  run(imports ${OBJDUMP} -p ${IMAGE})
  string(REGEX MATCHALL "_except_handler[0-9]*" handlers "${imports}")
  list(LENGTH handlers handler_count)
  if(EXPECT STREQUAL "none")
    if(chain_count GREATER 0 OR handler_count GREATER 0)
      list(SUBLIST chain 0 5 first)
      list(JOIN first "" first)
      message(FATAL_ERROR "${IMAGE} registers frame-based handlers, so NO_SEH is false: ${chain_count} "
                          "instructions on fs:[0], e.g.\n${first}imports: ${handlers}")
    endif()
    message(STATUS "${IMAGE}: no instruction on fs:[0], no _except_handler import")
  elseif(EXPECT STREQUAL "some")
    if(chain_count EQUAL 0)
      message(FATAL_ERROR "the check finds no handler registration in ${IMAGE}, which has some")
    endif()
    message(STATUS "${IMAGE}: ${chain_count} instructions on fs:[0], found")
  else()
    message(FATAL_ERROR "EXPECT is none or some, not '${EXPECT}'")
  endif()
else()
  message(FATAL_ERROR "CHECK is pdb-symbol or frame-handlers, not '${CHECK}'")
endif()
