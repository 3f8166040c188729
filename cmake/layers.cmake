# A layer is a static library built from an explicit list of sources in one folder. Its include
# root, in the build folder, holds that folder alone under its repository path, so that
# `#include "platform/base/fatal.hpp"` reads like the path of the file and a layer sees only the
# headers of the layers it links: an include that runs against the layers does not compile.
#
#   telva_layer(<target> <folder> SOURCES <file>... [PUBLIC <dep>...] [PRIVATE <dep>...])
function(telva_layer target folder)
  cmake_parse_arguments(LAYER "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  telva_include_root(${root} ${folder})
  list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${folder}/)
  add_library(${target} STATIC ${LAYER_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LAYER_PUBLIC} PRIVATE ${LAYER_PRIVATE})
endfunction()

# Makes <root>/<folder> a link to the source folder of that name.
function(telva_include_root root folder)
  set(link ${root}/${folder})
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${link})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  endif()
endfunction()
