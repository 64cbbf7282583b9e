# Whole-stream tests of the native tree: the tools against an independent
# decoder (ffmpeg/ffprobe from Debian), on the committed streams of
# tests/streams/data and the conformance streams in ../shared/conformance;
# lmdecode's streaming behaviour in both trees.
if(NOT CMAKE_CROSSCOMPILING AND TARGET lmdecode AND TARGET y4mcompare)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME stream-headers
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/streams/headers_test.py
            $<TARGET_FILE:lmdecode> ${CMAKE_SOURCE_DIR})
  add_test(NAME stream-pictures
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/streams/pictures_test.sh
            $<TARGET_FILE:lmdecode> $<TARGET_FILE:y4mcompare> ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/stream-pictures)
  add_test(NAME lmdecode-formats
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/formats_test.py
            $<TARGET_FILE:lmdecode>
            ${CMAKE_SOURCE_DIR}/tests/streams/data/m2v_odd_size_60.m2v
            ${CMAKE_SOURCE_DIR}/tests/streams/data/m2v_422_prog.m2v)
  set_tests_properties(stream-headers stream-pictures lmdecode-formats PROPERTIES LABELS streams)
  # Large input in bounded memory, pipes, progress, errors.
  add_test(NAME lmdecode-streaming
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/tools/streaming_test.py
            $<TARGET_FILE:lmdecode> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/lmdecode-streaming)
  set_tests_properties(lmdecode-streaming PROPERTIES LABELS tool TIMEOUT 600)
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
