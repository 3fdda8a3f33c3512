# Fails unless each object of OBJECTS named fft_<instruction set>.cpp.o defines one
# external symbol, its kernel table: everything else it holds has internal linkage, so the
# linker cannot pick its copy of an inline function, built for wider vectors, for a
# caller that runs on any processor.
set(checked 0)
foreach(object IN LISTS OBJECTS)
  if(NOT object MATCHES "fft_avx[0-9]*\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -C --defined-only --extern-only ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
  foreach(line IN LISTS lines)
    # Data, not code: AddressSanitizer's mark of each global, the unwinder's reference.
    if(NOT line MATCHES " analysis::fft::kAvx[0-9]*Kernel$" AND
       NOT line MATCHES " (__odr_asan\\.|DW\\.ref\\.__gxx_personality_v0$)")
      message(FATAL_ERROR "${object} defines more than its kernel table: ${line}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0 AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(FATAL_ERROR "no kernel objects among ${OBJECTS}")
endif()
