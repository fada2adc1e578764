# Speed of the signature subsystem: ed_verify against libsodium, sha_file against hashing from
# memory. libsodium is the reference only and is linked into nothing else.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(SIG_SODIUM IMPORTED_TARGET libsodium)
endif()
if(NOT SIG_SODIUM_FOUND)
  message(WARNING "libsodium not found: signature_bench is not built")
  return()
endif()
add_executable(signature_bench ${CMAKE_CURRENT_LIST_DIR}/signature_bench.cpp)
target_link_libraries(signature_bench PRIVATE signature test_support benchmark::benchmark PkgConfig::SIG_SODIUM)
