# The rewrite pass against failing operations, full disks, crashes, signals and bad input,
# each case in a directory of its own.
add_executable(safety_tests
  ${CMAKE_CURRENT_LIST_DIR}/safety_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_injection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_outcomes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_recovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_full_disk_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_termination_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_crash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safety_durability_test.cpp)
target_link_libraries(safety_tests PRIVATE ruletwister_core folder_snapshot GTest::gtest_main)
gtest_discover_tests(safety_tests TEST_PREFIX "safety." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 120)
