# The system's digests behind the platform layer, on every platform built for.
add_executable(platform_digest_test ${CMAKE_CURRENT_LIST_DIR}/platform_digest_test.cpp)
target_link_libraries(platform_digest_test PRIVATE platform test_support GTest::gtest_main)
gtest_discover_tests(platform_digest_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)
