# The interpreter's text rules and the description reader, tested against the build's Python.
# The oracle is a Linux program; the rules are the same code on Windows.
if(WIN32)
  return()
endif()
foreach(name py_text_test json_test)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${CMAKE_CURRENT_SOURCE_DIR}/py_oracle.h)
  target_link_libraries(${name} PRIVATE pack_store test_support GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VORLEX_PYTHON="${Python3_EXECUTABLE}"
    VORLEX_ORACLE="${CMAKE_CURRENT_SOURCE_DIR}/py_oracle.py")
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
endforeach()
