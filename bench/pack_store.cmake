# The complete pack check against hashing alone, and the pack choice over growing packs folders.
add_executable(pack_store_bench ${CMAKE_CURRENT_LIST_DIR}/pack_store_bench.cpp)
target_link_libraries(pack_store_bench PRIVATE pack_store test_support benchmark::benchmark)
# GCC 12's false positive, as in the tests.
target_compile_options(pack_store_bench PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>)
