# GoogleTest from the system's source copy, built with the project's compiler.
if(NOT TARGET gtest)
  if(EXISTS /usr/src/googletest/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
    add_library(gtest ALIAS GTest::gtest)
    add_library(gtest_main ALIAS GTest::gtest_main)
  endif()
endif()
include(GoogleTest)

# Every test program marks that it started, for the Wine wrapper's --test.
set(QX_PROGRAM_STARTED_SOURCE ${CMAKE_SOURCE_DIR}/tests/support/ProgramStarted.cpp)

# qx_add_gtest(name LABEL label SOURCES ... LIBS ...)
# A statically linked test program whose cases ctest lists when it runs.
# Parameterised cases are named by their own name generators; the printed
# parameter is left out of the ctest name, where it only repeats that name
# (or, for a record without a printer, dumps its bytes).
function(qx_add_gtest name)
  cmake_parse_arguments(T "" "LABEL;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${QX_PROGRAM_STARTED_SOURCE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  if(MINGW)
    target_link_options(${name} PRIVATE -static)
  endif()
  set(props LABELS ${T_LABEL})
  if(T_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES ${props})
endfunction()

# qx_add_display_test(name SOURCES ... LIBS ...)
# A test program that shows real windows. The whole program is one ctest
# case run on its own virtual display (xvfb-run), with a Wine prefix of its
# own: a Wine desktop that was started without a display cannot show
# windows later, so the display-less tests' prefix is not shared.
set(QX_SCREENSHOT_DIR ${CMAKE_BINARY_DIR}/screenshots)
file(MAKE_DIRECTORY ${QX_SCREENSHOT_DIR})
function(qx_add_display_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${QX_PROGRAM_STARTED_SOURCE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gtest_main)
  target_compile_definitions(${name} PRIVATE QX_SCREENSHOT_UNIX_DIR="${QX_SCREENSHOT_DIR}")
  if(MINGW)
    target_link_options(${name} PRIVATE -static)
  endif()
  if(QX_WINE_WRAPPER)
    add_test(NAME ${name}
      COMMAND xvfb-run -a -s "-screen 0 1280x1024x24"
              sh ${CMAKE_SOURCE_DIR}/cmake/run-on-display.sh ${QX_WINE_WRAPPER}
              ${CMAKE_BINARY_DIR}/wine-display $<TARGET_FILE:${name}>
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}> WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS dialog RESOURCE_LOCK display TIMEOUT 280)
endfunction()

