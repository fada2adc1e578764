# The file-system part of the platform layer on Linux (the Windows layer's: platform_windows.cmake).
if(WIN32)
  return()
endif()
add_executable(platform_files_test ${CMAKE_CURRENT_LIST_DIR}/platform_files_test.cpp)
target_link_libraries(platform_files_test PRIVATE platform test_support GTest::gtest_main)
gtest_discover_tests(platform_files_test PROPERTIES LABELS unit)
