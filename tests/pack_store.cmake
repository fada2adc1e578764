# Unit tests of the pack store's checks, markers and choice; the fixture packs are made and signed
# with a key pair generated while the tests run.
if(TARGET pack_store AND WIN32)
  # The checks, markers, choice and versions on Windows paths, under Wine, with packs signed by the
  # tests' own signer. The interrupt, hostile-folder and oracle tests are of Linux facilities.
  add_executable(pack_store_test
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_versions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_markers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_choose_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_windows_links_test.cpp)
  target_include_directories(pack_store_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(pack_store_test PRIVATE pack_store GTest::gtest_main)
  target_compile_options(pack_store_test PRIVATE -Wno-restrict)  # as below
  gtest_discover_tests(pack_store_test PROPERTIES LABELS unit DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE}
                     DISCOVERY_TIMEOUT 60)
elseif(TARGET pack_store)
  add_executable(pack_store_test
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_versions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_markers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_choose_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_interrupt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pack_store_oracle_test.cpp)
  target_include_directories(pack_store_test PRIVATE ${PROJECT_SOURCE_DIR})
  # The build's Python answers the differential cases.
  target_compile_definitions(pack_store_test PRIVATE VORLEX_PYTHON="${Python3_EXECUTABLE}")
  target_link_libraries(pack_store_test PRIVATE pack_store OpenSSL::Crypto GTest::gtest_main)
  # GCC 12 reports std::string concatenations in these tests as overlapping copies (a known false
  # positive of -Wrestrict at -O2).
  target_compile_options(pack_store_test PRIVATE -Wno-restrict)
  gtest_discover_tests(pack_store_test PROPERTIES LABELS unit)
endif()
