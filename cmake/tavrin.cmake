# tavrin_module(<name> SOURCES <files...> DEPS <targets...>)
# One static library per module, aliased as tavrin::<name>; headers are included by module path
# ("core/error.hpp"), so the include root is src/.
function(tavrin_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tavrin_${name} STATIC ${M_SOURCES})
  add_library(tavrin::${name} ALIAS tavrin_${name})
  target_include_directories(tavrin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tavrin_${name} PUBLIC ${M_DEPS})
endfunction()

# tavrin_test(<name> SOURCES <files...> DEPS <targets...> [PROPERTIES <ctest properties...>]
#             [GAME_PROCESS <gtest filter>])
# One GoogleTest executable per module, its cases discovered by CTest. The cases that GAME_PROCESS
# matches start a process named like the game, which the launcher's sync takes for a running game: they
# take turns with the tests that sync (the CTest resource "game_process").
function(tavrin_test name)
  cmake_parse_arguments(T "" "GAME_PROCESS" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} tavrin::testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_GAME_PROCESS)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${T_GAME_PROCESS}"
                         PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${T_GAME_PROCESS}"
                         PROPERTIES TIMEOUT 300 RESOURCE_LOCK game_process ${T_PROPERTIES})
  else()
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
  endif()
endfunction()

# tavrin_program(<var> <target>): the name of a program of the build that a test starts, for
# testing::BuiltProgram: its full path; in the Windows build its file name, which the test looks for
# beside itself.
function(tavrin_program var target)
  if(WIN32)
    set(${var} "$<TARGET_FILE_NAME:${target}>" PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()
