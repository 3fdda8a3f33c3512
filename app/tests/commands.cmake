# The measurement commands: on the private loopback server, and with no sound device at all.
foreach(suite commands_tests commands_nodevice_tests)
  add_executable(${suite} ${CMAKE_CURRENT_LIST_DIR}/${suite}.cpp)
  target_link_libraries(${suite} PRIVATE app GTest::gtest_main)
  # Beside the panel files, which the program finds next to its executable.
  set_target_properties(${suite} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
endforeach()

gtest_discover_tests(commands_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio RESOURCE_LOCK audio_server
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
gtest_discover_tests(commands_nodevice_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_CURRENT_BINARY_DIR}/no-server;ALSA_CONFIG_PATH=${CMAKE_CURRENT_LIST_DIR}/fixtures/no-device.conf")
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/no-server)

add_test(NAME commands_gui
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/commands_gui.sh $<TARGET_FILE:record>
          ${CMAKE_BINARY_DIR}/artifacts ${PROJECT_SOURCE_DIR}/docs/loopback.png)
set_tests_properties(commands_gui PROPERTIES LABELS "gui;audio" RESOURCE_LOCK audio_server
                     TIMEOUT 90)
