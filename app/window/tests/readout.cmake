# The tone field and the readouts' claims: in process, offscreen, with no sound device and a
# settings folder of its own in the build.
add_executable(readout_tests ${CMAKE_CURRENT_LIST_DIR}/readout_tests.cpp)
target_link_libraries(readout_tests PRIVATE app GTest::gtest_main)
set_target_properties(readout_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
set(readout_config_dir ${CMAKE_CURRENT_BINARY_DIR}/readout-config)
file(MAKE_DIRECTORY ${readout_config_dir})
target_compile_definitions(readout_tests PRIVATE
  RECORD_NO_SERVER_DIR="${no_server_dir}"
  RECORD_NO_DEVICE_CONFIG="${app_test_support}/fixtures/no-device.conf"
  RECORD_CONFIG_DIR="${readout_config_dir}")
gtest_discover_tests(readout_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
