# Unit tests of the pack store's checks, markers and choice; the fixture packs are made and signed
# with a key pair generated while the tests run. On Windows they run under Wine on Windows paths,
# with packs signed by the tests' own signer; the interrupt, hostile-folder and oracle tests are of
# Linux facilities.
set(pack_store_tests versions check markers choose)
if(WIN32)
  list(APPEND pack_store_tests windows_links)
else()
  list(APPEND pack_store_tests interrupt hostile oracle)
endif()
list(TRANSFORM pack_store_tests REPLACE "(.+)" "${CMAKE_CURRENT_LIST_DIR}/pack_store_\\1_test.cpp")
add_executable(pack_store_test ${pack_store_tests})
target_link_libraries(pack_store_test PRIVATE pack_store test_support GTest::gtest_main)
if(NOT WIN32)
  # The build's Python answers the differential cases.
  target_compile_definitions(pack_store_test PRIVATE VORLEX_PYTHON="${Python3_EXECUTABLE}")
endif()
# GCC 12 reports std::string concatenations in these tests as overlapping copies (a known false
# positive of -Wrestrict at -O2).
target_compile_options(pack_store_test PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
gtest_discover_tests(pack_store_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)
