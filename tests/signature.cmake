# Tests of the signature subsystem: the arithmetic, the check, the file digest, the public vector
# files (read with the pack store's own JSON reader) and a differential test of the arithmetic
# against GMP's exact integers.

# On Windows: the file digest's own test of the Windows file interface; GMP (a Linux oracle) is
# not used there.
if(WIN32)
  set(signature_tests curve verify vectors signer digest_windows)
else()
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SIG_GMP IMPORTED_TARGET gmpxx gmp)
  endif()
  set(signature_tests curve verify vectors signer digest)
  if(SIG_GMP_FOUND)
    list(APPEND signature_tests gmp)
  else()
    message(WARNING "GMP not found: the differential test of the curve arithmetic is not built")
  endif()
endif()

foreach(t ${signature_tests})
  add_executable(signature_${t}_test ${CMAKE_CURRENT_LIST_DIR}/signature_${t}_test.cpp)
  target_link_libraries(signature_${t}_test PRIVATE signature test_support GTest::gtest_main)
  gtest_discover_tests(signature_${t}_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${VORLEX_DISCOVERY_MODE})
endforeach()

target_link_libraries(signature_vectors_test PRIVATE pack_store)
target_compile_definitions(signature_vectors_test PRIVATE
  SIG_VECTORS_DIR="${VORLEX_TEST_SOURCE_DIR}/data/ed25519")
if(SIG_GMP_FOUND)
  target_link_libraries(signature_gmp_test PRIVATE PkgConfig::SIG_GMP)
endif()
