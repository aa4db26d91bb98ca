# The program on exFAT, FAT and NTFS mounted through FUSE from images, as root; where nothing
# can be mounted the tests say so and skip. Labelled, so that the quick loop leaves them to
# `make filesystems`.
add_executable(filesystem_tests
  ${CMAKE_CURRENT_LIST_DIR}/mounted_file_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filesystem_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filesystem_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rule_test_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_helpers.cpp)
target_link_libraries(filesystem_tests PRIVATE ruletwister_core terminal_harness GTest::gtest_main)
gtest_discover_tests(filesystem_tests TEST_PREFIX "filesystem." DISCOVERY_TIMEOUT 30
  PROPERTIES TIMEOUT 300 LABELS filesystem)
