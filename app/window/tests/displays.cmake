# The waveform and spectrum displays, in process on an offscreen panel; no sound device.
add_executable(app_display_tests ${CMAKE_CURRENT_LIST_DIR}/displays_tests.cpp)
target_link_libraries(app_display_tests PRIVATE app GTest::gtest_main)
# Beside the panel files, which the toolkit finds next to the executable.
set_target_properties(app_display_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})

gtest_discover_tests(app_display_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
