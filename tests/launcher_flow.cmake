# End-to-end tests of the start-up flow, through an installation of its own: the installed folder
# with an executable whose cloud_key holds the public key of a key pair made in the build tree.
# The private key never leaves the build tree; the tests sign their fixture packs with it.
if(NOT VORLEX_WITH_LAUNCHER)
  return()
endif()
find_program(VORLEX_OPENSSL openssl)
if(NOT VORLEX_OPENSSL)
  message(WARNING "openssl not found: the start-up flow's end-to-end tests are left out")
  return()
endif()

set(flow_dir ${CMAKE_CURRENT_BINARY_DIR}/launcher_flow)
set(flow_key ${flow_dir}/test_key.pem)
# The launcher's benchmark runs signed packs with the same shell and key.
set(VORLEX_FLOW_KEY_PEM ${flow_key} CACHE INTERNAL "private key of the test installation, in the build tree")
file(MAKE_DIRECTORY ${flow_dir})
if(NOT EXISTS ${flow_key})
  execute_process(COMMAND ${VORLEX_OPENSSL} genpkey -algorithm ed25519 -out ${flow_key}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test key pair")
  endif()
endif()
# The raw 32-byte public key is the end of its DER form.
execute_process(COMMAND ${VORLEX_OPENSSL} pkey -in ${flow_key} -pubout -outform DER
                OUTPUT_FILE ${flow_dir}/test_pub.der RESULT_VARIABLE rc ERROR_QUIET)
file(READ ${flow_dir}/test_pub.der pub_der HEX)
string(LENGTH "${pub_der}" pub_len)
if(NOT rc EQUAL 0 OR pub_len LESS 64)
  message(FATAL_ERROR "openssl could not give the test public key")
endif()
math(EXPR pub_start "${pub_len} - 64")
string(SUBSTRING "${pub_der}" ${pub_start} 64 flow_pub)
string(TOLOWER "${flow_pub}" flow_pub)

vorlex_add_shell(VorlexWisp_flow_test "${flow_pub}")
# The same shell built without a key, beside it in the installation.
vorlex_add_shell(VorlexWisp_flow_nokey "")
# They only ever run from the installation, so they carry the installed search path ($ORIGIN).
set_target_properties(VorlexWisp_flow_test VorlexWisp_flow_nokey PROPERTIES BUILD_WITH_INSTALL_RPATH ON)

# The installation of the tests: `cmake --install` of this build, the test executable in place
# of VorlexWisp. Made once, as the fixture of every test below.
set(flow_install ${flow_dir}/install)
file(WRITE ${flow_dir}/install.cmake [=[
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
file(COPY_FILE "${EXE}" "${PREFIX}/VorlexWisp")
file(COPY_FILE "${NOKEY}" "${PREFIX}/VorlexWisp_nokey")
]=])
add_test(NAME launcher_flow_install
         COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPREFIX=${flow_install}
                 -DEXE=$<TARGET_FILE:VorlexWisp_flow_test>
                 -DNOKEY=$<TARGET_FILE:VorlexWisp_flow_nokey> -P ${flow_dir}/install.cmake)
set_tests_properties(launcher_flow_install PROPERTIES FIXTURES_SETUP launcher_flow_install
                     LABELS e2e)

add_executable(launcher_flow_test
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_installed_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_pack_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_fault_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_hostile_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_signed_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_ops_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher_flow_modules_test.cpp)
# Designated initializers leave the other fields at their defaults on purpose.
target_compile_options(launcher_flow_test PRIVATE -Wno-missing-field-initializers)
target_link_libraries(launcher_flow_test PRIVATE pack_store test_support GTest::gtest_main)
target_compile_definitions(launcher_flow_test PRIVATE
  FLOW_INSTALL_DIR="${flow_install}" FLOW_KEY_PEM="${flow_key}" FLOW_TMP_DIR="${flow_dir}/tmp"
  FLOW_PYTHON="${Python3_EXECUTABLE}")
add_dependencies(launcher_flow_test VorlexWisp_flow_test VorlexWisp_flow_nokey)
gtest_discover_tests(launcher_flow_test
  PROPERTIES LABELS e2e FIXTURES_REQUIRED launcher_flow_install)
