# One static library per layer folder. Sources are collected from the folder (not its
# subfolders that are layers of their own), so adding a file needs no edit here.
function(curatrix_layer name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(curatrix_${name} STATIC ${sources})
  add_library(curatrix::${name} ALIAS curatrix_${name})
  target_include_directories(curatrix_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(curatrix_${name} PUBLIC ${ARG_DEPS} PRIVATE curatrix::warnings)
endfunction()
