# What waiting for the sound costs the processor, in process and as whole processes beside a
# minimal PortAudio client. Run by hand on a sound server: build/bin/audio_cpu_bench [rounds]
if(TARGET audio)
  add_executable(audio_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/audio_cpu.cpp)
  target_link_libraries(audio_cpu_bench PRIVATE audio)
  set_target_properties(audio_cpu_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
  if(TARGET record AND TARGET headless_minimal)
    add_dependencies(audio_cpu_bench record headless_minimal)
  endif()
endif()
