# The report's analysis and live runs against the test signal's duration.
if(TARGET app_core)
  add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
  target_link_libraries(report_bench PRIVATE app_core)
  target_include_directories(report_bench PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(report_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
endif()
