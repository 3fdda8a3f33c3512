# Cost of the distortion and loopback figures against the sound's duration.
add_executable(distortion_bench ${CMAKE_CURRENT_LIST_DIR}/distortion_bench.cpp)
target_link_libraries(distortion_bench PRIVATE analysis)
set_target_properties(distortion_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
