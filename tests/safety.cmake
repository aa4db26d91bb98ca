# The rewrite pass against failing operations, full disks, crashes, signals and bad input,
# each case in a directory of its own.
add_test_suite(safety_tests safety SHARDS 8 WEIGHT 2 TIMEOUT 300 SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_injection_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_outcomes_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_recovery_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_lock_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_full_disk_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_termination_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_crash_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/safety_traced_test.cpp)
target_link_libraries(safety_tests PRIVATE safety_helpers GTest::gtest_main)
