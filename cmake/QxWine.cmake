# Writes the Wine wrapper used as the cross-compiling emulator and finds wine64.
if(CMAKE_CROSSCOMPILING)
  find_program(QX_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QX_WINE64)
    find_program(QX_WINE64 NAMES wine NO_CMAKE_FIND_ROOT_PATH)
  endif()
  set(QX_BUILD_DIR ${CMAKE_BINARY_DIR})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endif()
