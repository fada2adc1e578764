# Start-up time of the installed executable against a bare interpreter start on the same core, and
# the start of a signed pack beside its check. The pack is signed with the test installation's
# key and run by its shell.
if(NOT TARGET VorlexWisp_flow_test)  # left out where openssl is missing
  return()
endif()
add_executable(launcher_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_bench.cpp)
target_link_libraries(launcher_bench PRIVATE pack_store test_support benchmark::benchmark)
target_compile_options(launcher_bench PRIVATE -Wno-missing-field-initializers)
set(bench_dist ${CMAKE_BINARY_DIR}/bench/launcher_bench_dist)
target_compile_definitions(launcher_bench PRIVATE
  VORLEX_BENCH_CMAKE="${CMAKE_COMMAND}"
  VORLEX_BENCH_BUILD="${CMAKE_BINARY_DIR}"
  VORLEX_BENCH_DIR="${bench_dist}"
  VORLEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  VORLEX_BENCH_SIGNED_SHELL="$<TARGET_FILE:VorlexWisp_flow_test>"
  FLOW_KEY_PEM="${VORLEX_FLOW_KEY_PEM}" FLOW_INSTALL_DIR="${bench_dist}"
  FLOW_TMP_DIR="${CMAKE_BINARY_DIR}/bench/launcher_bench_tmp" FLOW_PYTHON="${Python3_EXECUTABLE}")
add_dependencies(launcher_bench VorlexWisp VorlexWisp_flow_test vorlex_carried)
