# Start-up of the program against a separate minimal Qt Widgets program (run by hand).
if(TARGET record)
  find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport)
  find_package(QCustomPlotQt6 REQUIRED)
  add_executable(startup_minimal ${CMAKE_CURRENT_LIST_DIR}/startup_minimal.cpp)
  target_link_libraries(startup_minimal PRIVATE Qt6::Widgets QCustomPlotQt6::QCustomPlotQt6)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  set_target_properties(startup_minimal startup_bench PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
  add_dependencies(startup_bench startup_minimal record panels)
endif()
