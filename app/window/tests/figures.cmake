# The window's group and markers, in process and offscreen, on the private loopback server.
add_executable(measure_window_tests ${CMAKE_CURRENT_LIST_DIR}/measure_window_tests.cpp)
target_link_libraries(measure_window_tests PRIVATE app PkgConfig::SNDFILE GTest::gtest_main)
target_compile_definitions(measure_window_tests PRIVATE
  RECORD_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}")
set_target_properties(measure_window_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
add_dependencies(measure_window_tests panels)
gtest_discover_tests(measure_window_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio RESOURCE_LOCK audio_server
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
