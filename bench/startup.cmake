# Start-up to the first panel shown against an empty window (run by hand).
if(TARGET app)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
  target_link_libraries(startup_bench PRIVATE app Qt6::Widgets)
  set_target_properties(startup_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
  add_dependencies(startup_bench panels)
endif()
