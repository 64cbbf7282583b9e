# Benchmarks. Built in every configuration, never run by ctest (only
# simdcheck's parity mode is a test, see cmake/Tests.cmake).
#   bench/<name>.cpp      one executable each, native tree only, linked with
#                         lmcore and with the peer decoders found by pkg-config:
#                         PkgConfig::LM_AVCODEC, ::LM_AVUTIL, ::LM_SWSCALE,
#                         ::LM_MPEG2 (all through the interface target lm_peers,
#                         which defines LM_HAVE_AVCODEC, LM_HAVE_AVUTIL,
#                         LM_HAVE_SWSCALE, LM_HAVE_MPEG2 to 1 for those found).
#   bench/simdcheck/*.cpp one executable `simdcheck`, both trees: plain against
#                         SIMD kernels on seeded random inputs; --bench times them.

file(GLOB LM_SIMDCHECK_SOURCES CONFIGURE_DEPENDS bench/simdcheck/*.cpp)
if(LM_SIMDCHECK_SOURCES)
  add_executable(simdcheck ${LM_SIMDCHECK_SOURCES})
  target_include_directories(simdcheck PRIVATE bench/simdcheck)
  target_link_libraries(simdcheck PRIVATE lmcore)
endif()

if(CMAKE_CROSSCOMPILING)
  return()
endif()

add_library(lm_peers INTERFACE)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  foreach(peer "AVCODEC;libavcodec" "AVUTIL;libavutil" "SWSCALE;libswscale" "MPEG2;libmpeg2")
    list(GET peer 0 key)
    list(GET peer 1 module)
    pkg_check_modules(LM_${key} QUIET IMPORTED_TARGET ${module})
    if(LM_${key}_FOUND)
      target_link_libraries(lm_peers INTERFACE PkgConfig::LM_${key})
      target_compile_definitions(lm_peers INTERFACE LM_HAVE_${key}=1)
    endif()
  endforeach()
endif()

file(GLOB LM_BENCHES CONFIGURE_DEPENDS bench/*.cpp)
foreach(src ${LM_BENCHES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE lmcore lm_peers)
endforeach()
