# The executable's resources, read back by a program linked with them through the system's own
# resource functions.
if(NOT WIN32)
  return()
endif()
add_executable(resources_windows_test ${CMAKE_CURRENT_LIST_DIR}/resources_windows_test.cpp
                                      $<TARGET_OBJECTS:vorlex_resources>)
target_link_libraries(resources_windows_test PRIVATE platform test_support GTest::gtest_main version)
gtest_discover_tests(resources_windows_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)
