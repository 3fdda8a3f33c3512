# The headless measurement command, run as a process: recordings from files and bad arguments
# need neither a display nor a sound device; the device runs need the private loopback server.
add_executable(measure_tests ${CMAKE_CURRENT_LIST_DIR}/measure_tests.cpp)
target_link_libraries(measure_tests PRIVATE Qt6::Core PkgConfig::SNDFILE GTest::gtest_main)
target_include_directories(measure_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(measure_tests PRIVATE
  RECORD_EXE="$<TARGET_FILE:record>"
  RECORD_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(measure_tests record)
gtest_discover_tests(measure_tests PROPERTIES TIMEOUT 120)
