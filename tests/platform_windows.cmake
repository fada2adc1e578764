# The Windows platform layer, under Wine: its steps inside one test program, and the process-entry
# steps in a probe program of the graphical subsystem that the tests start as the system starts
# the executable.
if(NOT WIN32)
  return()
endif()

add_executable(platform_windows_test ${CMAKE_CURRENT_LIST_DIR}/platform_windows_test.cpp)
target_link_libraries(platform_windows_test PRIVATE platform test_support GTest::gtest_main ole32)
gtest_discover_tests(platform_windows_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)

add_executable(platform_windows_files_test ${CMAKE_CURRENT_LIST_DIR}/platform_windows_files_test.cpp)
target_link_libraries(platform_windows_files_test PRIVATE platform test_support GTest::gtest_main)
gtest_discover_tests(platform_windows_files_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)

add_executable(platform_windows_probe WIN32 ${CMAKE_CURRENT_LIST_DIR}/platform_windows_probe.cpp)
target_link_libraries(platform_windows_probe PRIVATE platform)
target_link_options(platform_windows_probe PRIVATE -municode)
# A library that the DLL-search test puts into a current folder.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/vorlex_probe_lib.c "int vorlex_probe_lib(void) { return 1; }\n")
add_library(vorlex_probe_lib SHARED ${CMAKE_CURRENT_BINARY_DIR}/vorlex_probe_lib.c)
set_target_properties(vorlex_probe_lib PROPERTIES PREFIX "")
# A link to the probe, as a Linux symbolic link, which Wine resolves as the system resolves one.
add_custom_command(TARGET platform_windows_probe POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/probe-link
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../platform_windows_probe.exe
          ${CMAKE_CURRENT_BINARY_DIR}/probe-link/linked-probe.exe
  VERBATIM)

add_executable(platform_windows_entry_test ${CMAKE_CURRENT_LIST_DIR}/platform_windows_entry_test.cpp)
target_link_libraries(platform_windows_entry_test PRIVATE platform test_support GTest::gtest_main)
add_dependencies(platform_windows_entry_test platform_windows_probe vorlex_probe_lib)
gtest_discover_tests(platform_windows_entry_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)
# The console case once more inside a terminal, which gives the test program a console.
find_program(VORLEX_SCRIPT script)
if(VORLEX_SCRIPT)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  add_test(NAME StandardStreams.InATerminal
           COMMAND ${VORLEX_SCRIPT} -qec "VORLEX_EXPECT_CONSOLE=1 ${emulator} $<TARGET_FILE:platform_windows_entry_test> --gtest_filter=StandardStreams.FromAConsole*"
                   /dev/null)
  set_tests_properties(StandardStreams.InATerminal PROPERTIES LABELS unit)
endif()
