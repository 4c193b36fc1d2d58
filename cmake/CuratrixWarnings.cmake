# The project's warning flags, set on its own targets only: every library, program, test,
# benchmark and fuzz harness of the project links curatrix::warnings privately, so that
# nothing else built here (Qt's generated resource objects, the checks of find_package)
# gets them, and no target passes them on to the targets that link it.
add_library(curatrix_warnings INTERFACE)
add_library(curatrix::warnings ALIAS curatrix_warnings)
target_compile_options(curatrix_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(CURATRIX_WERROR)
  target_compile_options(curatrix_warnings INTERFACE -Werror)
endif()

# Fails the configuration when a compiled target of the project does not link
# curatrix::warnings, so that a new target cannot be built without them. Targets that Qt
# generates for its resources are its own and are passed over.
function(curatrix_check_warnings)
  set(folders ${PROJECT_SOURCE_DIR})
  set(missing)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$"
         OR target MATCHES "_resources_[0-9]+$")
        continue()
      endif()
      get_target_property(libraries ${target} LINK_LIBRARIES)
      if(NOT "curatrix::warnings" IN_LIST libraries)
        list(APPEND missing ${target})
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(FATAL_ERROR "These targets do not link curatrix::warnings: ${missing}")
  endif()
endfunction()
