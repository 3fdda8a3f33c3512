# The measurement commands: on the private loopback server, and with no sound device at all.
foreach(suite commands_tests commands_nodevice_tests)
  add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
  target_link_libraries(${suite} PRIVATE app GTest::gtest_main)
  # Beside the panel files, which the program finds next to its executable.
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
endforeach()

# Settings of its own in the build, never the user's.
set(commands_config_dir ${CMAKE_CURRENT_BINARY_DIR}/commands-config)
gtest_discover_tests(commands_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio RESOURCE_LOCK audio_server
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
target_compile_definitions(commands_tests PRIVATE RECORD_CONFIG_DIR="${commands_config_dir}")
# No server in its runtime folder and a sound configuration whose default devices do not exist.
set(no_server_dir ${CMAKE_CURRENT_BINARY_DIR}/no-server)
file(MAKE_DIRECTORY ${no_server_dir})
file(CHMOD ${no_server_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
target_compile_definitions(commands_nodevice_tests PRIVATE
  RECORD_NO_SERVER_DIR="${no_server_dir}"
  RECORD_NO_DEVICE_CONFIG="${app_test_support}/fixtures/no-device.conf")
gtest_discover_tests(commands_nodevice_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

add_test(NAME commands_gui
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/commands_gui.sh $<TARGET_FILE:record>
          ${CMAKE_BINARY_DIR}/artifacts)
set_tests_properties(commands_gui PROPERTIES LABELS "gui;audio" RESOURCE_LOCK audio_server
                     TIMEOUT 90)

# A typed tone played at once with Alt+L, and the peak key, in a real window.
add_test(NAME typed_tone_gui
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/typed_tone_gui.sh $<TARGET_FILE:record>
          ${CMAKE_BINARY_DIR}/artifacts/typed-tone)
set_tests_properties(typed_tone_gui PROPERTIES LABELS "gui;audio" RESOURCE_LOCK audio_server
                     TIMEOUT 90)

# No server, and a server of the test's own killed during a capture, in a real window.
add_test(NAME failure_gui
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/failure_gui.sh $<TARGET_FILE:record>
          ${CMAKE_BINARY_DIR}/artifacts/failure ${PROJECT_SOURCE_DIR}/scripts/audio-server.sh
          ${app_test_support}/fixtures/no-device.conf)
set_tests_properties(failure_gui PROPERTIES LABELS "gui;audio" TIMEOUT 120)

# A server of the tests' own, killed and frozen during a capture.
add_executable(commands_kill_tests ${CMAKE_CURRENT_LIST_DIR}/commands_kill_tests.cpp)
target_link_libraries(commands_kill_tests PRIVATE app GTest::gtest_main)
set_target_properties(commands_kill_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
add_test(NAME commands_kill
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/commands_kill.sh
          ${PROJECT_SOURCE_DIR}/scripts/audio-server.sh $<TARGET_FILE:commands_kill_tests>
  WORKING_DIRECTORY ${RECORD_BIN_DIR})
set_tests_properties(commands_kill PROPERTIES LABELS audio
                     ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
