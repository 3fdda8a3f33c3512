# The program's frame: in process (offscreen), as a process, and in a real X window.
set(shell_scripts ${CMAKE_CURRENT_LIST_DIR})

add_executable(shell_tests ${CMAKE_CURRENT_LIST_DIR}/shell_tests.cpp
  ${app_test_support}/runtime_main.cpp)
target_link_libraries(shell_tests PRIVATE app GTest::gtest)
set_target_properties(shell_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
target_compile_definitions(shell_tests PRIVATE
  RECORD_CONFIG_DIR="${CMAKE_CURRENT_BINARY_DIR}/shell-config")
add_dependencies(shell_tests panels)
gtest_discover_tests(shell_tests
  WORKING_DIRECTORY ${RECORD_BIN_DIR}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

# Beside a panel folder that lacks about.uir.
set(shell_noabout_dir ${CMAKE_CURRENT_BINARY_DIR}/without-about)
add_executable(shell_noabout_tests ${CMAKE_CURRENT_LIST_DIR}/shell_noabout_tests.cpp
  ${app_test_support}/runtime_main.cpp)
target_link_libraries(shell_noabout_tests PRIVATE app GTest::gtest)
set_target_properties(shell_noabout_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${shell_noabout_dir})
target_compile_definitions(shell_noabout_tests PRIVATE
  RECORD_CONFIG_DIR="${CMAKE_CURRENT_BINARY_DIR}/shell-config")
add_custom_command(TARGET shell_noabout_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/ui/Record.uir
          ${PROJECT_SOURCE_DIR}/ui/help.uir ${shell_noabout_dir})
gtest_discover_tests(shell_noabout_tests
  WORKING_DIRECTORY ${shell_noabout_dir}
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

add_test(NAME shell_process
  COMMAND bash ${shell_scripts}/shell_process.sh $<TARGET_FILE:record>
          ${CMAKE_CURRENT_BINARY_DIR}/shell-process)
set_tests_properties(shell_process PROPERTIES TIMEOUT 120)

add_test(NAME shell_gui
  COMMAND bash ${shell_scripts}/shell_gui.sh $<TARGET_FILE:record> ${CMAKE_BINARY_DIR}/artifacts)
set_tests_properties(shell_gui PROPERTIES LABELS gui TIMEOUT 90)


# The help names every menu item and figure it is there to explain.
add_test(NAME help_topics
  COMMAND bash ${shell_scripts}/help_topics.sh ${PROJECT_SOURCE_DIR}/ui/Record.uir
          ${PROJECT_SOURCE_DIR}/ui/help.uir)
set_tests_properties(help_topics PROPERTIES TIMEOUT 30)

