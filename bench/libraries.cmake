# Start-up time of the installed executable with the runtime libraries against a bare interpreter
# importing them from a pip-installed folder.
if(NOT VORLEX_WITH_LAUNCHER OR NOT VORLEX_RUNTIME_LIBRARIES)
  return()
endif()
add_executable(libraries_bench ${CMAKE_CURRENT_LIST_DIR}/libraries_bench.cpp)
target_link_libraries(libraries_bench PRIVATE test_support benchmark::benchmark)
target_compile_definitions(libraries_bench PRIVATE
  VORLEX_BENCH_CMAKE="${CMAKE_COMMAND}"
  VORLEX_BENCH_BUILD="${CMAKE_BINARY_DIR}"
  VORLEX_BENCH_DIR="${CMAKE_BINARY_DIR}/bench/libraries_bench_work"
  VORLEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  VORLEX_BENCH_TOOL="${PROJECT_SOURCE_DIR}/tools/runtime_libraries.py"
  VORLEX_BENCH_WHEELS="${VORLEX_WHEELS}")
add_dependencies(libraries_bench VorlexWisp vorlex_carried)
