# A command from the keyboard against the same command by mouse, in the real window through
# XTest (run by hand: bench/shortcut_bench.sh). Needs the X test extension's headers
# (libxtst-dev); without them the benchmark is left out.
if(TARGET record)
  find_path(XTEST_INCLUDE_DIR X11/extensions/XTest.h)
  find_library(XTST_LIBRARY Xtst)
  find_library(X11_LIBRARY X11)
  if(XTEST_INCLUDE_DIR AND XTST_LIBRARY AND X11_LIBRARY)
    add_executable(shortcut_bench ${CMAKE_CURRENT_LIST_DIR}/shortcut_bench.cpp)
    target_include_directories(shortcut_bench PRIVATE ${XTEST_INCLUDE_DIR})
    target_link_libraries(shortcut_bench PRIVATE ${XTST_LIBRARY} ${X11_LIBRARY})
    set_target_properties(shortcut_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${RECORD_BIN_DIR})
    add_dependencies(shortcut_bench record panels)
  else()
    message(STATUS "shortcut_bench left out: no X test extension headers (libxtst-dev)")
  endif()
endif()
