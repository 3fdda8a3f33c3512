# A measurement from the command line as a whole process, beside a minimal PortAudio client.
if(TARGET record)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BENCH_PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
  add_executable(headless_minimal ${CMAKE_CURRENT_LIST_DIR}/headless_minimal.c)
  target_link_libraries(headless_minimal PRIVATE PkgConfig::BENCH_PORTAUDIO)
  add_executable(headless_bench ${CMAKE_CURRENT_LIST_DIR}/headless_bench.cpp)
  set_target_properties(headless_minimal headless_bench PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
  add_dependencies(headless_bench headless_minimal record)
endif()
