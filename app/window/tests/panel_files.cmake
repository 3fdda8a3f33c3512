# The program's panel files on the run-time, with stand-ins for the callbacks they name.
add_executable(panel_files_tests ${CMAKE_CURRENT_LIST_DIR}/panel_files_tests.cpp)
target_link_libraries(panel_files_tests PRIVATE app GTest::gtest)
# Beside the panel files, which the run-time finds next to the executable.
set_target_properties(panel_files_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
add_dependencies(panel_files_tests panels)
gtest_discover_tests(panel_files_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
