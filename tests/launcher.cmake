# End-to-end tests of the installed executable, and the unit test of its argument scan.
# The launcher is built for Linux only.
if(WIN32)
  return()
endif()

# The scan needs no interpreter, so it is built (and run under the sanitizers) without the
# executable too.
add_executable(launcher_scan_test ${CMAKE_CURRENT_LIST_DIR}/launcher_scan_test.cpp
                                  ${PROJECT_SOURCE_DIR}/launcher/scan_arguments.cpp)
target_link_libraries(launcher_scan_test PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(launcher_scan_test PROPERTIES LABELS unit)

if(NOT VORLEX_WITH_LAUNCHER)
  return()
endif()

# The fixture: a fresh installation in the build tree, made by the installation rules themselves.
set(launcher_dist ${CMAKE_BINARY_DIR}/tests/launcher_dist)
set(launcher_install_script ${CMAKE_BINARY_DIR}/tests/launcher_install_fixture.cmake)
file(WRITE ${launcher_install_script} "
file(REMOVE_RECURSE \"${launcher_dist}\")
execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}\" --prefix \"${launcher_dist}\"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR \"cmake --install failed: \${result}\")
endif()
")
add_test(NAME launcher_install COMMAND ${CMAKE_COMMAND} -P ${launcher_install_script})
set_tests_properties(launcher_install PROPERTIES FIXTURES_SETUP launcher_dist LABELS e2e)

file(GLOB launcher_e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/launcher_*_e2e_test.cpp)
if(NOT VORLEX_RUNTIME_LIBRARIES)  # these need the runtime libraries and their wheel cache
  list(FILTER launcher_e2e_sources EXCLUDE REGEX "launcher_(libraries|fetch)_e2e_test.cpp$")
endif()
# The installations of a test's own (launcher_support.cpp) are made in the build tree.
add_executable(launcher_e2e_test ${launcher_e2e_sources} ${CMAKE_CURRENT_LIST_DIR}/launcher_support.cpp)
target_compile_definitions(launcher_e2e_test PRIVATE
  VORLEX_TEST_INSTALL="${launcher_dist}"
  VORLEX_TEST_WORK="${CMAKE_BINARY_DIR}/tests/launcher_work"
  VORLEX_TEST_PYTHON="${Python3_EXECUTABLE}"
  VORLEX_TEST_STDLIB="${Python3_STDLIB}"
  VORLEX_TEST_ARCHIVE_TOOL="${PROJECT_SOURCE_DIR}/tools/carried_archive.py"
  VORLEX_TEST_LIBRARIES_TOOL="${PROJECT_SOURCE_DIR}/tools/runtime_libraries.py"
  VORLEX_TEST_WHEELS="${VORLEX_WHEELS}"
  VORLEX_TEST_WITH_LIBRARIES=$<BOOL:${VORLEX_RUNTIME_LIBRARIES}>)
target_link_libraries(launcher_e2e_test PRIVATE pack_store test_support GTest::gtest_main)
add_dependencies(launcher_e2e_test VorlexWisp vorlex_carried)
gtest_discover_tests(launcher_e2e_test PROPERTIES LABELS e2e FIXTURES_REQUIRED launcher_dist)
