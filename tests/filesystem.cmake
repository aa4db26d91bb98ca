# The program on exFAT, FAT and NTFS mounted through FUSE from images, as root; where nothing
# can be mounted the tests say so and skip. Labelled, so that the quick loop leaves them to
# `make filesystems`.
add_test_suite(filesystem_tests filesystem TIMEOUT 1200 LABELS filesystem SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/mounted_file_system.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filesystem_fixture.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/filesystem_test.cpp)
target_link_libraries(filesystem_tests PRIVATE rule_test_helpers safety_helpers terminal_harness
  GTest::gtest_main)
