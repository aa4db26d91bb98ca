# Whole-program tests: the built program on a pseudo-terminal read through a terminal
# emulator, and with redirected standard input and output.
if(NOT WIN32)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

  add_library(terminal_harness STATIC
    ${CMAKE_CURRENT_SOURCE_DIR}/pty_harness.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_fixture.cpp)
  target_include_directories(terminal_harness PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(terminal_harness PRIVATE
    RULETWISTER_PROGRAM="$<TARGET_FILE:ruletwister>")
  target_link_libraries(terminal_harness PUBLIC folder_snapshot PkgConfig::VTERM util)
  add_dependencies(terminal_harness ruletwister)

  # Their cases mostly wait for the program and pace the keys as a person types.
  add_test_suite(terminal_tests terminal SHARDS 16 WEIGHT 1 TIMEOUT 300 SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_causes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_command_line_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_concurrency_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_failure_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_keys_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_modes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/nonblocking_streams_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_output_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/terminal_startup_test.cpp)
  target_link_libraries(terminal_tests PRIVATE terminal_harness GTest::gtest_main)

  add_test_suite(redirected_tests redirected WEIGHT 1 TIMEOUT 300 SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/redirected_test.cpp)
  target_link_libraries(redirected_tests PRIVATE terminal_harness GTest::gtest_main)
endif()
