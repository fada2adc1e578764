# The process-entry part of the platform layer.
# Linux: the Windows layer has tests of its own (platform_windows.cmake).
if(WIN32)
  return()
endif()
add_executable(platform_process_test ${CMAKE_CURRENT_LIST_DIR}/platform_process_test.cpp)
target_link_libraries(platform_process_test PRIVATE platform test_support GTest::gtest_main)
gtest_discover_tests(platform_process_test PROPERTIES LABELS unit)
