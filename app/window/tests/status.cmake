# The status line, the readouts' state and the devices menu: in process, offscreen, with no
# sound device and a settings folder of its own in the build.
add_executable(status_tests ${CMAKE_CURRENT_LIST_DIR}/status_tests.cpp)
target_link_libraries(status_tests PRIVATE app GTest::gtest_main)
set_target_properties(status_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
set(status_config_dir ${CMAKE_CURRENT_BINARY_DIR}/status-config)
file(MAKE_DIRECTORY ${status_config_dir})
target_compile_definitions(status_tests PRIVATE
  RECORD_NO_SERVER_DIR="${no_server_dir}"
  RECORD_NO_DEVICE_CONFIG="${app_test_support}/fixtures/no-device.conf"
  RECORD_CONFIG_DIR="${status_config_dir}")
gtest_discover_tests(status_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
