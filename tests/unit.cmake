# In-process tests of the decoding tables, the text format, the section lists and the rules;
# the generated rule files of the benchmarks are among their inputs.
add_test_suite(unit_tests unit SHARDS 4 TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/key_decoding_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/colour_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/section_lists_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/text_format_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/line_ends_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/hidden_structures_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/million_credits_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/several_manipulations_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/demo_rules_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/game_reading_test.cpp
  ${CMAKE_SOURCE_DIR}/bench/generate_rules.cpp)
target_link_libraries(unit_tests PRIVATE rule_test_helpers GTest::gtest_main)
target_compile_definitions(unit_tests PRIVATE DEMO_RULES="${CMAKE_SOURCE_DIR}/demo/RULES.INI"
  STOCK_LIKE_RULES="${CMAKE_CURRENT_SOURCE_DIR}/stock_like_rules.ini")
