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

# On the private loopback server (XDG_RUNTIME_DIR of the test run), and with no server and a
# sound configuration whose default devices do not exist.
set(measure_no_server_dir ${CMAKE_CURRENT_BINARY_DIR}/measure-no-server)
file(MAKE_DIRECTORY ${measure_no_server_dir})
file(CHMOD ${measure_no_server_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
add_executable(measure_device_tests ${CMAKE_CURRENT_LIST_DIR}/measure_device_tests.cpp)
target_link_libraries(measure_device_tests PRIVATE analysis Qt6::Core GTest::gtest_main)
target_include_directories(measure_device_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(measure_device_tests PRIVATE
  RECORD_EXE="$<TARGET_FILE:record>"
  RECORD_NO_SERVER_DIR="${measure_no_server_dir}"
  RECORD_NO_DEVICE_CONFIG="${app_test_support}/fixtures/no-device.conf")
add_dependencies(measure_device_tests record)
gtest_discover_tests(measure_device_tests
  PROPERTIES LABELS audio RESOURCE_LOCK audio_server TIMEOUT 120)

# The known-answer self-check as a process; no display, no sound device.
add_executable(selftest_tests ${CMAKE_CURRENT_LIST_DIR}/selftest_tests.cpp)
target_link_libraries(selftest_tests PRIVATE Qt6::Core GTest::gtest_main)
target_include_directories(selftest_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(selftest_tests PRIVATE RECORD_EXE="$<TARGET_FILE:record>")
add_dependencies(selftest_tests record)
gtest_discover_tests(selftest_tests PROPERTIES TIMEOUT 60)

# The report from a recording as a process; no display, no sound device.
add_executable(report_tests ${CMAKE_CURRENT_LIST_DIR}/report_tests.cpp)
target_link_libraries(report_tests PRIVATE Qt6::Core PkgConfig::SNDFILE GTest::gtest_main)
target_include_directories(report_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(report_tests PRIVATE RECORD_EXE="$<TARGET_FILE:record>"
                           RECORD_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(report_tests record)
gtest_discover_tests(report_tests PROPERTIES TIMEOUT 120)

# The report live on the private loopback server: about 27 s of sound.
add_executable(report_live_tests ${CMAKE_CURRENT_LIST_DIR}/report_live_tests.cpp)
target_link_libraries(report_live_tests PRIVATE Qt6::Core GTest::gtest_main)
target_include_directories(report_live_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(report_live_tests PRIVATE RECORD_EXE="$<TARGET_FILE:record>"
                           RECORD_TEST_OUTPUT="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(report_live_tests record)
# One test, added whole: a list of labels would split the property list of discovered tests.
add_test(NAME ReportLive COMMAND report_live_tests)
set_tests_properties(ReportLive PROPERTIES LABELS "audio;long" RESOURCE_LOCK audio_server
                     TIMEOUT 180)

# The report's page in headless Chromium, with a screenshot in the build folder.
add_test(NAME report_page
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/report_page.sh $<TARGET_FILE:record>
          ${CMAKE_CURRENT_BINARY_DIR}/report-page)
set_tests_properties(report_page PROPERTIES TIMEOUT 120)
