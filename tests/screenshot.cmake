# The picture of a run in the README, drawn from the terminal harness's screen model by
# `make screenshot`. The drawing program is not a test; the renderer's checks are.
add_library(screen_svg STATIC ${CMAKE_CURRENT_SOURCE_DIR}/screen_svg.cpp)
target_include_directories(screen_svg PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(screenshot ${CMAKE_CURRENT_SOURCE_DIR}/screenshot_main.cpp)
target_link_libraries(screenshot PRIVATE screen_svg terminal_harness)

add_test_suite(screen_svg_tests screenshot TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/screen_svg_test.cpp)
target_link_libraries(screen_svg_tests PRIVATE screen_svg GTest::gtest_main)
# g++ 12 warns inside <regex> itself when it is inlined with the sanitizers on.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/screen_svg_test.cpp
    PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
endif()
