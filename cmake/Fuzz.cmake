# libFuzzer targets (LM_FUZZ=ON, clang, with LM_SANITIZE=ON): one executable
# per tests/fuzz/<name>_fuzz.cpp, each defining LLVMFuzzerTestOneInput.
# ctest runs each one over its seed corpus tests/fuzz/corpus/<name>/ when
# there is one, then a fixed number of generated inputs with a fixed seed.
# Longer runs by hand: build/native-fuzz/<name>_fuzz -max_total_time=600 DIR
if(NOT LM_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "LM_FUZZ needs clang (use the native-fuzz preset)")
endif()
if(NOT LM_SANITIZE)
  message(FATAL_ERROR "LM_FUZZ needs LM_SANITIZE=ON")
endif()

set(LM_FUZZ_RUNS 20000 CACHE STRING "Generated inputs per fuzzer in its ctest run")
# The layers get edge coverage. Comparison tracing (-fsanitize-coverage=
# trace-cmp, which feeds libFuzzer's table of compared values and its value
# profile) is left out of the per-sample code by default, the engine and the
# pixel layer (bit reader, VLC tables, IDCT, motion, converters): there it
# made the whole-path fuzzers three times slower. The header parser, the
# decode context and queue, the services and the fuzzer sources keep it,
# since that is where compared values open new paths.
option(LM_FUZZ_TRACE_CMP "Comparison tracing in the per-sample layers too" OFF)
set(LM_FUZZ_LAYER_OPTIONS "" CACHE STRING "More compile options for the core layers (experiments)")
foreach(layer ${LM_LAYER_TARGETS})
  target_compile_options(${layer} PRIVATE -fsanitize=fuzzer-no-link ${LM_FUZZ_LAYER_OPTIONS})
endforeach()
if(NOT LM_FUZZ_TRACE_CMP)
  target_compile_options(lm_pixels PRIVATE -fno-sanitize-coverage=trace-cmp)
  target_compile_options(lm_engine PRIVATE -fno-sanitize-coverage=trace-cmp)
  set_property(SOURCE Src/MpgVideo/mpgheader.cpp APPEND PROPERTY COMPILE_OPTIONS -fsanitize-coverage=trace-cmp)
endif()

file(GLOB LM_FUZZERS CONFIGURE_DEPENDS tests/fuzz/*_fuzz.cpp)
foreach(src ${LM_FUZZERS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE lmcore)
  # libFuzzer writes new inputs into its first directory: a scratch one,
  # emptied before each run so that every run starts from the same inputs.
  string(REGEX REPLACE "_fuzz$" "" stem ${name})
  set(scratch ${CMAKE_BINARY_DIR}/fuzz-corpus/${stem})
  set(seeds)
  if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${stem})
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${stem})
  endif()
  # tests/fuzz/<name>.dict: a libFuzzer dictionary; tests/fuzz/<name>.options:
  # more flags (words beginning with -) and seed folders (the others, read
  # only: they follow the scratch folder), @SOURCE_DIR@ standing for the
  # source root.
  set(extra)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.dict)
    list(APPEND extra -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.dict)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.options)
    file(STRINGS ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.options options REGEX "^[^#]")
    string(REPLACE "@SOURCE_DIR@" "${CMAKE_SOURCE_DIR}" options "${options}")
    separate_arguments(options)
    foreach(word ${options})
      if(word MATCHES "^-")
        list(APPEND extra ${word})
      else()
        list(APPEND seeds ${word})
      endif()
    endforeach()
  endif()
  add_test(NAME ${name} COMMAND sh -c "d=\"$1\"; shift; rm -rf \"$d\" && mkdir -p \"$d\" && exec \"$@\"" sh
    ${scratch} $<TARGET_FILE:${name}> -runs=${LM_FUZZ_RUNS} -seed=1 ${extra} ${scratch} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endforeach()
