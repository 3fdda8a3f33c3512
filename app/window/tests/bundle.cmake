# Saved measurements: in process on known samples, and opened again in a fresh process.
add_executable(bundle_open_dump ${CMAKE_CURRENT_LIST_DIR}/bundle_open_dump.cpp)
target_link_libraries(bundle_open_dump PRIVATE app)
add_executable(bundle_tests ${CMAKE_CURRENT_LIST_DIR}/bundle_tests.cpp)
find_package(Qt6 REQUIRED COMPONENTS Gui)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(bundle_tests PRIVATE app GTest::gtest_main Qt6::Gui Qt6::Widgets PkgConfig::SNDFILE)
foreach(target bundle_open_dump bundle_tests)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
endforeach()
target_compile_definitions(bundle_tests PRIVATE
  RECORD_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts/bundle"
  RECORD_OPEN_DUMP="$<TARGET_FILE:bundle_open_dump>")
# The folder the save dialog starts in is kept in the settings: the tests' own, set by the
# program (RECORD_SETTINGS_DIR), since a second variable in ENVIRONMENT would split the
# discovered tests' property list and lose their TIMEOUT.
target_compile_definitions(bundle_tests PRIVATE
  RECORD_SETTINGS_DIR="${CMAKE_BINARY_DIR}/artifacts/bundle-settings")
gtest_discover_tests(bundle_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

# The same on measurements made on the private loopback server.
add_executable(bundle_audio_tests ${CMAKE_CURRENT_LIST_DIR}/bundle_audio_tests.cpp)
target_link_libraries(bundle_audio_tests PRIVATE app GTest::gtest_main)
add_dependencies(bundle_audio_tests record)
set_target_properties(bundle_audio_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
target_compile_definitions(bundle_audio_tests PRIVATE
  RECORD_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts/bundle"
  RECORD_EXECUTABLE="$<TARGET_FILE:record>"
  RECORD_OPEN_DUMP="$<TARGET_FILE:bundle_open_dump>")
gtest_discover_tests(bundle_audio_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES LABELS audio RESOURCE_LOCK audio_server
             ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)

# In a real window: Ctrl+S, the reference, Ctrl+O and record PATH.
add_test(NAME bundle_gui
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/bundle_gui.sh $<TARGET_FILE:record> ${CMAKE_BINARY_DIR}/artifacts)
set_tests_properties(bundle_gui PROPERTIES LABELS "gui;audio" RESOURCE_LOCK audio_server TIMEOUT 120)

# record measure --save --replace killed at random points, on a WAV input (no audio needed).
# RECORD_KILL_COUNT=1000 ctest -R BundleKill for a longer run.
add_executable(bundle_kill_tests ${CMAKE_CURRENT_LIST_DIR}/bundle_kill_tests.cpp)
target_link_libraries(bundle_kill_tests PRIVATE app GTest::gtest_main PkgConfig::SNDFILE)
add_dependencies(bundle_kill_tests record)
set_target_properties(bundle_kill_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
target_compile_definitions(bundle_kill_tests PRIVATE
  RECORD_TEST_ARTIFACTS="${CMAKE_BINARY_DIR}/artifacts/bundle"
  RECORD_EXECUTABLE="$<TARGET_FILE:record>")
gtest_discover_tests(bundle_kill_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
