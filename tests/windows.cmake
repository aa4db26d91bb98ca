# The Windows build's suite, run under wine. GoogleTest is not packaged for mingw-w64, so
# it is built here from the sources Debian's libgtest-dev ships.
set(GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The tests that do not touch the platform layer run here as well.
set(PORTABLE_TESTS rule_test_helpers.cpp text_format_test.cpp section_lists_test.cpp
                   hidden_structures_test.cpp million_credits_test.cpp
                   several_manipulations_test.cpp demo_rules_test.cpp game_reading_test.cpp)
list(TRANSFORM PORTABLE_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
list(APPEND PORTABLE_TESTS ${CMAKE_SOURCE_DIR}/bench/generate_rules.cpp)

add_executable(windows_unit_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_keys_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_files_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_causes_test.cpp
  ${PORTABLE_TESTS})
target_compile_definitions(windows_unit_tests PRIVATE DEMO_RULES="${CMAKE_SOURCE_DIR}/demo/RULES.INI"
  STOCK_LIKE_RULES="${CMAKE_CURRENT_SOURCE_DIR}/stock_like_rules.ini")
# The console layer, and the program itself, in a real console that wine makes of a terminal.
add_executable(windows_console_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_console.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_console_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/windows_control_events_test.cpp)
# Starts the program with redirected standard input and output.
add_executable(windows_end_to_end_tests ${CMAKE_CURRENT_SOURCE_DIR}/windows_end_to_end_test.cpp)
add_dependencies(windows_end_to_end_tests ruletwister)
add_dependencies(windows_console_tests ruletwister)
# A stand-in for the command interpreter, which reports what the program handed it.
add_executable(windows_fake_interpreter ${CMAKE_CURRENT_SOURCE_DIR}/windows_fake_interpreter.cpp)
set_target_properties(windows_fake_interpreter PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(windows_unit_tests windows_fake_interpreter)
add_dependencies(windows_console_tests windows_fake_interpreter)

foreach(suite windows_unit_tests windows_console_tests windows_end_to_end_tests)
  # Unoptimised, as the other suites' files are (tests/CMakeLists.txt).
  target_compile_options(${suite} PRIVATE -O0)
  target_link_libraries(${suite} PRIVATE ruletwister_core test_files gtest_main)
  # Beside ruletwister.exe, which the end-to-end tests find next to themselves.
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endforeach()

# A private wine prefix, made once before the first test. When wine is missing or cannot
# start, this fails and every test below is reported as not run: a red suite, not a gap.
find_program(WINE_PROGRAM NAMES wine wine64)
find_program(WINEBOOT_PROGRAM NAMES wineboot)
find_program(SCRIPT_PROGRAM NAMES script)
set(WINE_ENVIRONMENT WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all)
# wine draws with its null graphics driver: without a display, a console that a program
# starts with CREATE_NEW_CONSOLE would get no window, and its handles would not work.
if(WINE_PROGRAM AND WINEBOOT_PROGRAM)
  add_test(NAME windows_wine_prefix
    COMMAND ${CMAKE_COMMAND} -E env ${WINE_ENVIRONMENT} sh -c [=[
      "$1" -i && "$2" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f]=]
      sh ${WINEBOOT_PROGRAM} ${WINE_PROGRAM})
else()
  add_test(NAME windows_wine_prefix
    COMMAND ${CMAKE_COMMAND} -E echo "wine is not installed: the Windows tests cannot run")
  set_tests_properties(windows_wine_prefix PROPERTIES WILL_FAIL ON)
endif()
set_tests_properties(windows_wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)

# A program that wine ends early may still exit with 0, so a suite passes only when its
# report was written at the end and counts no failure. With `shards` above 1, each entry runs
# a share of the cases (GoogleTest's sharding), side by side.
function(add_wine_suite suite terminal_program shards)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    if(shards EQUAL 1)
      set(entry ${suite})
    else()
      math(EXPR shard "${index} + 1")
      set(entry ${suite}.${shard}of${shards})
    endif()
    add_test(NAME ${entry}
      COMMAND sh -c [=[
        rm -f "$3" &&
        if [ -n "$4" ]; then "$4" -qefc "\"$1\" \"$2\" --gtest_output=xml:$3" /dev/null
        else "$1" "$2" --gtest_output=xml:$3; fi &&
        grep -q '<testsuites tests="[0-9]*" failures="0"' "$3"]=]
        sh ${WINE_PROGRAM} $<TARGET_FILE:${suite}> ${entry}.xml ${terminal_program}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${entry} PROPERTIES
      FIXTURES_REQUIRED wine TIMEOUT 300 ENVIRONMENT
      "${WINE_ENVIRONMENT};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

add_wine_suite(windows_unit_tests "" 4)
# The causes that take file systems of their own, mounted as root for this test alone.
add_test(NAME windows_file_system_tests
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows_file_systems.sh ${WINE_PROGRAM}
    $<TARGET_FILE:windows_unit_tests> windows_file_system_tests.xml
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(windows_file_system_tests PROPERTIES
  FIXTURES_REQUIRED wine ENVIRONMENT "${WINE_ENVIRONMENT}" TIMEOUT 300)
add_wine_suite(windows_end_to_end_tests "" 1)
# wine gives a program a console only when it runs on a terminal.
add_wine_suite(windows_console_tests "${SCRIPT_PROGRAM}" 1)
