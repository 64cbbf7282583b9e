# damage/<file>: tests/damage/damage.py over one committed elementary stream
# (its damaged copies through lmdecode and ffmpeg; see tests/damage/README.md),
# in the ASan tree only. Each stream gets a source folder of its own in the
# build tree (tests/streams/data/<file>, a link to the committed one), so that
# the streams run as separate tests in parallel. Work files land in
# damage/<file>/work, its table.txt among them.
if(CMAKE_CROSSCOMPILING OR NOT LM_SANITIZE OR LM_FUZZ OR NOT TARGET lmdecode OR NOT TARGET y4mcompare)
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(LM_FFMPEG ffmpeg)
if(NOT LM_FFMPEG)
  return()
endif()
file(GLOB LM_DAMAGE_STREAMS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/streams/data/*.m1v
     ${CMAKE_SOURCE_DIR}/tests/streams/data/*.m2v)
foreach(stream ${LM_DAMAGE_STREAMS})
  get_filename_component(name ${stream} NAME)
  set(root ${CMAKE_BINARY_DIR}/damage/${name})
  file(MAKE_DIRECTORY ${root}/tests/streams/data)
  file(CREATE_LINK ${stream} ${root}/tests/streams/data/${name} SYMBOLIC)
  add_test(NAME damage/${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/damage/damage.py
                   $<TARGET_FILE:lmdecode> $<TARGET_FILE:y4mcompare> ${root} ${root}/work)
  set_tests_properties(damage/${name} PROPERTIES LABELS damage TIMEOUT 600)
endforeach()
