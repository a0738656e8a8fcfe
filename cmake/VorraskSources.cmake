# The library's sources, one folder per subsystem: the one list that the
# library's build and the fuzz build both use. A new subsystem adds its
# folder here.
set(VORRASK_SOURCE_FOLDERS rfm intersection adjustment coords block)
foreach(folder formats terrain fold)
  if(IS_DIRECTORY ${VORRASK_ROOT}/${folder})
    list(APPEND VORRASK_SOURCE_FOLDERS ${folder})
  endif()
endforeach()
set(VORRASK_SOURCE_GLOBS "")
foreach(folder ${VORRASK_SOURCE_FOLDERS})
  list(APPEND VORRASK_SOURCE_GLOBS ${VORRASK_ROOT}/${folder}/*.cpp)
endforeach()
file(GLOB VORRASK_SOURCES CONFIGURE_DEPENDS ${VORRASK_SOURCE_GLOBS})
