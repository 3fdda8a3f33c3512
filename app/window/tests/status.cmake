# The status line, the readouts' state and claims, the tone field and the devices menu: in
# process, offscreen, with no sound device and a settings folder of each suite's own in the build.
foreach(suite status_tests readout_tests)
  add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
  target_link_libraries(${suite} PRIVATE app GTest::gtest_main)
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
  set(config_dir ${CMAKE_CURRENT_BINARY_DIR}/${suite}-config)
  file(MAKE_DIRECTORY ${config_dir})
  target_compile_definitions(${suite} PRIVATE
    RECORD_NO_SERVER_DIR="${no_server_dir}"
    RECORD_NO_DEVICE_CONFIG="${app_test_support}/fixtures/no-device.conf"
    RECORD_CONFIG_DIR="${config_dir}")
  gtest_discover_tests(${suite}
    WORKING_DIRECTORY ${RECORD_BIN_DIR}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endforeach()
