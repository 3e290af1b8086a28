# What every image the project ships (korvane.dll, kvserver.exe, kvclient.exe)
# carries, in one place:
#   korvane_release_image(TARGET DESCRIPTION)
#
# - A VERSIONINFO resource (cmake/version.rc.in): file and product version
#   from the project's version, product name, DESCRIPTION, original file
#   name; and the same major.minor as the PE image version.
# - A PDB beside the image, <name>.pdb, written by GNU ld (--pdb): public
#   symbols, so a debugger or a crash dump shows function names. ld names it
#   in the image's CodeView record (RSDS: GUID, age, and the file name alone,
#   no build path), and the image itself is stripped in Release. GCC and ld
#   are kept rather than clang -gcodeview and lld, whose PDB adds types and
#   lines and whose DLL came out 22 to 24 % smaller: the DLL's compiler is
#   what the header's Exceptions section, the benchmarks and the capacity
#   figures describe, and a crash dump's first need, the functions of its
#   call stack, is met by the public symbols.
# - Hardening: ld's defaults give DYNAMIC_BASE and NX_COMPAT, and on x64
#   HIGH_ENTROPY_VA; x86 images are marked NO_SEH (--no-seh): GCC's i686
#   code unwinds with DWARF tables, never with a handler on the thread's
#   frame-based chain (fs:[0]), and tests/client/release_images.cmake checks
#   that no instruction of the image touches it. Control Flow Guard cannot
#   be had: this GCC has no instrumentation for it, and the flag alone would
#   be a lie.
#   The stack protector is set for everything the project compiles (the
#   top-level CMakeLists.txt).
# - Deterministic bytes: no timestamp in the PE header (--no-insert-timestamp);
#   ld derives the PDB's GUID from the image's contents; the PDB's signature,
#   which ld sets to the time of the link, is set from the GUID afterwards
#   (cmake/pdb_signature.sh). The image is the same from any build folder; the
#   PDB records the folder it was linked in, so two PDBs agree byte for byte
#   when built in the same folder.
set(KORVANE_RELEASE_DIR ${CMAKE_CURRENT_LIST_DIR})

function(korvane_release_image target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(KORVANE_RC_FILE_TYPE VFT_DLL)
    set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
    get_target_property(prefix ${target} PREFIX)
    if(NOT prefix STREQUAL "")
      message(FATAL_ERROR "korvane_release_image: ${target} must have PREFIX \"\" (its file is ${target}${suffix})")
    endif()
  elseif(type STREQUAL "EXECUTABLE")
    set(KORVANE_RC_FILE_TYPE VFT_APP)
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    message(FATAL_ERROR "korvane_release_image: ${target} is neither a DLL nor a program")
  endif()
  set(KORVANE_RC_ORIGINAL_NAME ${target}${suffix})
  set(KORVANE_RC_INTERNAL_NAME ${target})
  set(KORVANE_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${KORVANE_RELEASE_DIR}/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  if(type STREQUAL "SHARED_LIBRARY")
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  else()
    # On a Linux host CMake would name a program with a VERSION kvserver.exe-0.1
    # (and link kvserver.exe to it), and it passes the image version of a
    # program without one (0.0) after the target's link options. A linker
    # flag among the link items comes after that, and ld takes the last.
    target_link_libraries(${target} PRIVATE
      -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
  endif()

  set(pdb ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${target}.pdb)
  target_link_options(${target} PRIVATE -Wl,--pdb=${pdb} -Wl,--no-insert-timestamp $<$<CONFIG:Release>:-s>)
  if(KORVANE_ARCH STREQUAL "x86")
    target_link_options(${target} PRIVATE -Wl,--no-seh)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND bash ${KORVANE_RELEASE_DIR}/pdb_signature.sh ${pdb}
    BYPRODUCTS ${pdb}
    VERBATIM)
  # For the tests of what the images carry (tests/CMakeLists.txt): the file,
  # its kind and its description, as given here.
  set_property(GLOBAL APPEND PROPERTY KORVANE_RELEASE_IMAGES
    "${KORVANE_RC_ORIGINAL_NAME}|${KORVANE_RC_FILE_TYPE}|${description}")
endfunction()
