# Start-up time of the installed executable against a bare interpreter start on the same core.
if(NOT TARGET VorlexWisp)
  return()
endif()
add_executable(launcher_bench ${CMAKE_CURRENT_LIST_DIR}/launcher_bench.cpp)
target_include_directories(launcher_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(launcher_bench PRIVATE benchmark::benchmark)
target_compile_definitions(launcher_bench PRIVATE
  VORLEX_BENCH_CMAKE="${CMAKE_COMMAND}"
  VORLEX_BENCH_BUILD="${CMAKE_BINARY_DIR}"
  VORLEX_BENCH_DIR="${CMAKE_BINARY_DIR}/bench/launcher_bench_dist"
  VORLEX_BENCH_PYTHON="${Python3_EXECUTABLE}")
add_dependencies(launcher_bench VorlexWisp vorlex_carried)
