# The library's layers, each a target of its own with its dependencies
# declared, in the order
#
#   util  ->  net, sync, log  ->  client
#
# (log also uses sync's lock owner). A layer's headers are reached as
# "<layer>/name.h" from an include folder that holds that layer alone
# (build/layers/<layer>/<layer>, a link to the source folder), and a target
# gets a layer's folder only by linking the layer. So a file that includes a
# header of a layer its target does not depend on fails to build: the
# layering holds because the build refuses the rest (tests/layers checks it).
#
# korvane_add_layer(NAME [DEPENDS layer...] [SYSTEM lib...]) makes:
#   korvane_NAME_objects  the layer's sources, compiled once (OBJECT)
#   korvane_NAME          the layer as a static library, for the programs
#                         that link it; its dependencies come with it
# korvane_static, the installed library, is made of every layer's objects.

# The public header: the host's whole view, which the layers build on.
add_library(korvane_header INTERFACE)
target_include_directories(korvane_header INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)

set(KORVANE_LAYERS_DIR ${CMAKE_BINARY_DIR}/layers)

# korvane_include_root(VAR FOLDER): sets VAR to an include folder that holds
# the project's FOLDER (a link to it) and nothing else, so that "FOLDER/x.h"
# is found there and no other folder of the tree comes along.
function(korvane_include_root var folder)
  set(root ${KORVANE_LAYERS_DIR}/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${var} ${root} PARENT_SCOPE)
endfunction()

function(korvane_add_layer name)
  cmake_parse_arguments(LAYER "" "" "DEPENDS;SYSTEM" ${ARGN})
  korvane_include_root(root ${name})
  set(objects "")
  set(libraries "")
  foreach(layer IN LISTS LAYER_DEPENDS)
    if(layer STREQUAL "header")
      list(APPEND objects korvane_header)
      list(APPEND libraries korvane_header)
    else()
      list(APPEND objects korvane_${layer}_objects)
      list(APPEND libraries korvane_${layer})
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  add_library(korvane_${name}_objects OBJECT ${sources})
  target_include_directories(korvane_${name}_objects PUBLIC $<BUILD_INTERFACE:${root}>)
  # An object library that links another takes its usage requirements only
  # (include folders); objects go into the archive that links them directly.
  target_link_libraries(korvane_${name}_objects PUBLIC ${objects})
  target_compile_options(korvane_${name}_objects PRIVATE ${KORVANE_WARNINGS} -ffunction-sections -fdata-sections)

  add_library(korvane_${name} STATIC)
  target_link_libraries(korvane_${name} PUBLIC korvane_${name}_objects ${libraries} ${LAYER_SYSTEM})
  set_property(GLOBAL APPEND PROPERTY KORVANE_LAYER_OBJECTS $<TARGET_OBJECTS:korvane_${name}_objects>)
  set_property(GLOBAL APPEND PROPERTY KORVANE_LAYER_SYSTEM_LIBRARIES ${LAYER_SYSTEM})
endfunction()

# korvane_static: the installed static library, every layer in one archive
# under the name hosts and the package configuration know.
function(korvane_add_static_library)
  get_property(objects GLOBAL PROPERTY KORVANE_LAYER_OBJECTS)
  get_property(system GLOBAL PROPERTY KORVANE_LAYER_SYSTEM_LIBRARIES)
  list(REMOVE_DUPLICATES system)
  add_library(korvane_static STATIC ${objects})
  target_include_directories(korvane_static INTERFACE
    $<INSTALL_INTERFACE:include>
    $<INSTALL_INTERFACE:mingw/include/korvane>)
  target_link_libraries(korvane_static INTERFACE ${system})
  # Its objects call GCC's stack protector (__stack_chk_fail): a MinGW host
  # that links the library links libssp too, which this option asks GCC for.
  target_link_options(korvane_static INTERFACE -fstack-protector-strong)
endfunction()
