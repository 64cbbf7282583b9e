# Tests.
#   tests/unit/<name>_test.cpp  one GoogleTest executable each, in both trees;
#                               natively one ctest test per test case, in the
#                               Windows tree one ctest test per executable, run
#                               under Wine (see cmake/Wine.cmake for the
#                               session a file name selects).
#   tests/wine/<name>_test.cpp  Windows tree only, under Wine.
#   simdcheck                   plain against SIMD kernels (parity mode, fixed
#                               seed; `simdcheck --seed random` by hand).
#   idct1180                    IEEE 1180 accuracy of the IDCT variants.
#   clang-format                Src/ and lmvdec/portable/ follow .clang-format
#                               (native tree; scripts/check-format).
#   layers                      an include running back up the layers does not
#                               build (scripts/check-layers, both trees).
#   lmprobe                     the system probe runs; under Wine it must name
#                               Windows XP in the XP prefix and see a 16-bit
#                               RGB desktop on a 16-bit screen.
#   win32-runtime-imports       no Windows binary needs a mingw runtime DLL.
# Test programs see LM_SOURCE_DIR, the source tree as a path the program can
# open: natively "/path/to/tree", in the Windows tree "Z:/path/to/tree"
# (Wine's drive Z: is the Linux root).
enable_testing()
include(GoogleTest)

set(LM_WINDOWS_TREE OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(LM_WINDOWS_TREE ON)
  include(${CMAKE_CURRENT_LIST_DIR}/Wine.cmake)
endif()

set(LM_TEST_SOURCE_DIR ${CMAKE_SOURCE_DIR})
if(LM_WINDOWS_TREE)
  set(LM_TEST_SOURCE_DIR Z:${CMAKE_SOURCE_DIR})
endif()

file(GLOB LM_UNIT_TESTS CONFIGURE_DEPENDS tests/unit/*_test.cpp)
set(LM_WINE_TESTS)
if(LM_WINDOWS_TREE)
  file(GLOB LM_WINE_TESTS CONFIGURE_DEPENDS tests/wine/*_test.cpp)
endif()

foreach(src ${LM_UNIT_TESTS} ${LM_WINE_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE lmcore GTest::gtest_main)
  # The random inputs simdcheck draws, for tests that need the same kinds.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench/simdcheck)
  target_compile_definitions(${name} PRIVATE LM_SOURCE_DIR="${LM_TEST_SOURCE_DIR}")
  if(src IN_LIST LM_WINE_TESTS)
    set(kind wine-only)
    # Windows tests see the build tree (where the modules are) as LM_BINARY_DIR,
    # link the Wine test bench when there is one, and are built after every
    # module a subdirectory listed in the global property LM_WINE_TEST_DEPS.
    target_compile_definitions(${name} PRIVATE LM_BINARY_DIR="Z:${CMAKE_BINARY_DIR}")
    if(TARGET lm_wine_harness)
      target_link_libraries(${name} PRIVATE lm_wine_harness)
    endif()
    get_property(deps GLOBAL PROPERTY LM_WINE_TEST_DEPS)
    if(deps)
      add_dependencies(${name} ${deps})
    endif()
  else()
    set(kind unit)
  endif()
  if(LM_WINDOWS_TREE)
    lm_wine_options_from_name(${name} winver depth)
    lm_add_wine_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>
      WINVER "${winver}" DEPTH ${depth} LABELS ${kind})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${kind})
  endif()
endforeach()

if(TARGET simdcheck)
  if(LM_WINDOWS_TREE)
    lm_add_wine_test(NAME simdcheck COMMAND $<TARGET_FILE:simdcheck> --seed 1 LABELS simd)
  else()
    add_test(NAME simdcheck COMMAND simdcheck --seed 1)
    set_tests_properties(simdcheck PROPERTIES LABELS simd)
  endif()
endif()

if(TARGET idct1180)
  if(LM_WINDOWS_TREE)
    lm_add_wine_test(NAME idct1180 COMMAND $<TARGET_FILE:idct1180> LABELS simd)
  else()
    add_test(NAME idct1180 COMMAND idct1180)
    set_tests_properties(idct1180 PROPERTIES LABELS simd)
  endif()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_BINARY_DIR})
set_tests_properties(layers PROPERTIES LABELS static)

if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME clang-format COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-format)
  set_tests_properties(clang-format PROPERTIES LABELS static)
endif()

if(TARGET lmprobe)
  if(LM_WINDOWS_TREE)
    lm_add_wine_test(NAME lmprobe COMMAND $<TARGET_FILE:lmprobe> LABELS tool)
    lm_add_wine_test(NAME lmprobe-winxp COMMAND $<TARGET_FILE:lmprobe> WINVER winxp LABELS tool
      PROPERTIES PASS_REGULAR_EXPRESSION "OS release: Windows XP Service Pack 3 \\(Build 2600\\)")
    # The X screen is 5-6-5, but Wine (8.0) keeps 16-bit compatible bitmaps as
    # 5-5-5, so the grey-ramp read-back shows 32 greens: either 16-bit code passes.
    lm_add_wine_test(NAME lmprobe-depth16 COMMAND $<TARGET_FILE:lmprobe> DEPTH 16 LABELS tool
      PROPERTIES PASS_REGULAR_EXPRESSION "Desktop format: 0x800[34] RGB5[56]5 \\(red 5, green [56], blue 5 bits\\)")
  else()
    add_test(NAME lmprobe COMMAND lmprobe)
    set_tests_properties(lmprobe PROPERTIES LABELS tool)
  endif()
endif()

# Every executable and DLL of the Windows tree loads with Windows' own DLLs only.
function(lm_collect_binaries dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      list(APPEND found $<TARGET_FILE:${t}>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    if(NOT sub MATCHES "googletest")
      lm_collect_binaries(${sub} more)
      list(APPEND found ${more})
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

if(LM_WINDOWS_TREE)
  lm_collect_binaries(${CMAKE_SOURCE_DIR} binaries)
  if(binaries)
    find_program(LM_OBJDUMP NAMES ${LM_MINGW_TRIPLE}-objdump objdump REQUIRED)
    add_test(NAME win32-runtime-imports
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-imports ${LM_OBJDUMP} ${binaries})
    set_tests_properties(win32-runtime-imports PROPERTIES LABELS static)
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/DamageTests.cmake)
