# Power cuts simulated by a file system of the suite's own (libfuse3, mounted as root) at every
# request of a rewrite, a recovery and an undo, and the model that file system keeps. Labelled
# with the file systems, so that the quick loop leaves them to `make filesystems`; without
# libfuse3 the file system is not built and the tests say so and skip.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FUSE3 IMPORTED_TARGET fuse3)
endif()
set(powercut_program "")
if(TARGET PkgConfig::FUSE3)
  add_executable(powercut_fs
    ${CMAKE_CURRENT_LIST_DIR}/powercut_fs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/powercut_record.cpp)
  target_include_directories(powercut_fs PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(powercut_fs PRIVATE PkgConfig::FUSE3)
  set(powercut_program $<TARGET_FILE:powercut_fs>)
endif()
add_test_suite(powercut_tests powercut TIMEOUT 1800 LABELS filesystem SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/powercut_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/powercut_mount.cpp
  ${CMAKE_CURRENT_LIST_DIR}/powercut_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/powercut_sweep_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mounted_file_system.cpp)
target_link_libraries(powercut_tests PRIVATE rule_test_helpers safety_helpers GTest::gtest_main)
target_compile_definitions(powercut_tests PRIVATE POWERCUT_FS_PROGRAM="${powercut_program}")
if(TARGET powercut_fs)
  add_dependencies(powercut_tests powercut_fs)
endif()
