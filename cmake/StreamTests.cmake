# Whole-stream tests, one ctest per stream and check, so that a failure names
# its stream and ctest runs them in parallel. The streams: the committed ones
# of tests/streams/manifest.txt ("file  what it exercises", in
# tests/streams/data) and the conformance streams of
# tests/streams/conformance.txt ("file  mode  why", in ../shared/conformance).
#
# Native tree (lmdecode against an independent decoder, Debian's ffmpeg):
#   stream-headers/<file>    lmdecode --headers against ffprobe
#   stream-pictures/<file>   every picture against ffmpeg's, plain = SIMD
#   stream-fields/<case>     hand-made field-picture streams (fieldgen)
#   stream-headers-bad-input, stream-conformance-listed, lmdecode-formats
# Windows tree:
#   stream-win32/<file>      lmdecode.exe under Wine writes what the native
#                            lmdecode writes (committed streams and the
#                            conformance streams)
#
# A conformance stream whose folder is missing fails under CI (CI set in the
# environment of the test run) and is skipped elsewhere.
set(LM_STREAM_DATA ${CMAKE_SOURCE_DIR}/tests/streams/data)
get_filename_component(lm_conformance ${CMAKE_SOURCE_DIR}/../shared/conformance ABSOLUTE)
set(LM_CONFORMANCE_DIR ${lm_conformance} CACHE PATH "The conformance streams")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tests/streams/manifest.txt ${CMAKE_SOURCE_DIR}/tests/streams/conformance.txt)

# LM_STREAMS: "path|mode|reason" for every stream of both lists.
set(LM_STREAMS)
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/streams/manifest.txt lines)
foreach(line ${lines})
  if(line MATCHES "^([^# \t][^ \t]*)")
    list(APPEND LM_STREAMS "${LM_STREAM_DATA}/${CMAKE_MATCH_1}|match|")
  endif()
endforeach()
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/streams/conformance.txt lines)
foreach(line ${lines})
  if(line MATCHES "^([^# \t][^ \t]*)[ \t]+([^ \t]+)[ \t]*(.*)$")
    string(REPLACE ";" "," why "${CMAKE_MATCH_3}")
    list(APPEND LM_STREAMS "${LM_CONFORMANCE_DIR}/${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${why}")
  endif()
endforeach()

if(NOT CMAKE_CROSSCOMPILING AND TARGET lmdecode AND TARGET y4mcompare)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(headers ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/streams/headers_test.py)
  set(tests)
  foreach(entry ${LM_STREAMS})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 path)
    list(GET entry 1 mode)
    get_filename_component(name ${path} NAME)
    add_test(NAME stream-headers/${name} COMMAND ${headers} $<TARGET_FILE:lmdecode> --stream ${path})
    add_test(NAME stream-pictures/${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/streams/pictures_test.sh
              $<TARGET_FILE:lmdecode> $<TARGET_FILE:y4mcompare> ${path} ${mode}
              ${CMAKE_BINARY_DIR}/stream-pictures)
    list(APPEND tests stream-headers/${name} stream-pictures/${name})
  endforeach()
  # Field-picture streams written by our own bit writer (ffmpeg decodes
  # them but cannot make them): compared with ffmpeg, or, damaged, decoded
  # to the number of frames they hold.
  add_executable(fieldgen tests/streams/fieldgen.cpp)
  target_include_directories(fieldgen PRIVATE tests/streams)
  target_link_libraries(fieldgen PRIVATE lmcore)
  foreach(entry tff420|match|7 bff422|match|7 mixed420|match|7 lone|decode-only|7
                repeat|decode-only|9 afterframe|decode-only|10)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 case)
    list(GET entry 1 mode)
    list(GET entry 2 frames)
    add_test(NAME stream-fields/${case}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/streams/fields_test.sh $<TARGET_FILE:fieldgen>
              $<TARGET_FILE:lmdecode> $<TARGET_FILE:y4mcompare> ${case} ${mode} ${frames}
              ${CMAKE_BINARY_DIR}/stream-fields)
    list(APPEND tests stream-fields/${case})
  endforeach()
  add_test(NAME stream-headers-bad-input COMMAND ${headers} $<TARGET_FILE:lmdecode>
    --bad-input ${LM_STREAM_DATA}/m2v_tff_2997.m2v)
  add_test(NAME stream-conformance-listed COMMAND ${headers} $<TARGET_FILE:lmdecode>
    --listed ${CMAKE_SOURCE_DIR}/tests/streams/conformance.txt ${LM_CONFORMANCE_DIR})
  add_test(NAME lmdecode-formats
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/formats_test.py
            $<TARGET_FILE:lmdecode>
            ${LM_STREAM_DATA}/m2v_odd_size_60.m2v
            ${LM_STREAM_DATA}/m2v_422_prog.m2v)
  list(APPEND tests stream-headers-bad-input stream-conformance-listed lmdecode-formats)
  set_tests_properties(${tests} PROPERTIES LABELS streams SKIP_RETURN_CODE 77)
  # Large input in bounded memory, pipes, progress, errors.
  add_test(NAME lmdecode-streaming
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/streaming_test.py
            $<TARGET_FILE:lmdecode> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/lmdecode-streaming)
  set_tests_properties(lmdecode-streaming PROPERTIES LABELS tool TIMEOUT 600)
endif()

if(LM_WINDOWS_TREE AND TARGET lmdecode)
  set(LM_NATIVE_LMDECODE ${CMAKE_SOURCE_DIR}/build/native/lmdecode CACHE FILEPATH
    "Native lmdecode that the Windows build must agree with")
  lm_wine_session(fixture "" 24)
  set(tests)
  foreach(entry ${LM_STREAMS})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 path)
    get_filename_component(name ${path} NAME)
    # The small committed streams go through every converter kind as well.
    set(formats y4m)
    if(path MATCHES "^${LM_STREAM_DATA}/")
      set(formats y4m yuy2 rgb565 rgb24)
    endif()
    add_test(NAME stream-win32/${name}
      COMMAND bash ${CMAKE_SOURCE_DIR}/tests/streams/win32_test.sh ${LM_WINE_RUN} ${LM_WINE_ROOT}
              $<TARGET_FILE:lmdecode> ${LM_NATIVE_LMDECODE} ${path}
              ${CMAKE_BINARY_DIR}/stream-win32 ${formats})
    list(APPEND tests stream-win32/${name})
  endforeach()
  set_tests_properties(${tests} PROPERTIES LABELS "wine;streams" SKIP_RETURN_CODE 77
    FIXTURES_REQUIRED ${fixture} TIMEOUT 600)
endif()

# The Windows build decodes the large stream in bounded memory under Wine.
if(LM_WINDOWS_TREE AND TARGET lmdecode)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  lm_wine_session(fixture "" 24)
  add_test(NAME lmdecode-streaming
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/streaming_test.py
            --wine ${LM_WINE_RUN} ${LM_WINE_ROOT} $<TARGET_FILE:lmdecode> ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/lmdecode-streaming)
  set_tests_properties(lmdecode-streaming PROPERTIES
    FIXTURES_REQUIRED ${fixture} LABELS "wine;tool" TIMEOUT 900)
endif()
