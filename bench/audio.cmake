# How long the sound module's operations take against the sound they move. Run by hand on a
# sound server: build/bin/audio_latency_bench [runs]
if(TARGET audio)
  add_executable(audio_latency_bench ${CMAKE_CURRENT_LIST_DIR}/audio_latency.cpp)
  target_link_libraries(audio_latency_bench PRIVATE audio)
  set_target_properties(audio_latency_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
endif()
