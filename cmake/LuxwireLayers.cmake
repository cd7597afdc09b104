# lx_add_layer(<folder> DEPS ...): one static library lx_<folder> from every .cpp
# under <folder>/. A folder without sources yet becomes an interface library. Layers see the
# public headers (include/, as <luxwire/...>) and the internal ones beside the sources (the
# root). Objects are compiled with hidden visibility: libluxwire.so is built from them and
# exports only what carries LX_EXPORT.
function(lx_add_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${name}/*.cpp")
  if(srcs)
    add_library(lx_${name} STATIC ${srcs})
    target_include_directories(lx_${name} PUBLIC "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
    set_target_properties(lx_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_link_libraries(lx_${name} PUBLIC ${L_DEPS})
  else()
    add_library(lx_${name} INTERFACE)
    target_include_directories(lx_${name} INTERFACE "${PROJECT_SOURCE_DIR}/include" "${PROJECT_SOURCE_DIR}")
    target_link_libraries(lx_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# lx_add_shared_library(<name> LAYERS ... DEPS ...): a shared library holding every object of the layers.
function(lx_add_shared_library name)
  cmake_parse_arguments(S "" "" "LAYERS;DEPS" ${ARGN})
  add_library(${name} SHARED "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  foreach(layer IN LISTS S_LAYERS)
    get_target_property(type lx_${layer} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:lx_${layer}>)
    endif()
  endforeach()
  # Applications see the public headers only.
  target_include_directories(${name} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>")
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${S_DEPS})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endfunction()
