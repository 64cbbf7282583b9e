# Windows tests under Wine (Windows tree only).
#
# Every test runs through scripts/wine-run in a private prefix inside the
# build tree. A prefix is chosen by Windows version and screen depth; each
# one is a ctest fixture: "wine-session-<key>" makes the prefix if needed
# (first time: wineboot, about 15 s) and starts its Xvfb screen and
# wineserver, "wine-session-<key>-stop" ends them after its last test. A test
# that cannot get Wine fails (its fixture fails, so it is not run, which ctest
# counts as a failure); nothing is skipped.
#
# Test file names choose the session (tests/wine/<name>_test.cpp and the
# Windows build of tests/unit/<name>_test.cpp):
#   <name>_winxp_test.cpp       Windows version winxp (any of win95 win98 winme
#                               nt40 win2k winxp win2003 vista win7 win8 win10)
#   <name>_depth16_test.cpp     16-bit 5-6-5 screen (depth8, depth15, depth16, depth24)
#   <name>_winxp_depth16_test.cpp  both
# Without either: Wine's default version (Windows 7) on a 24-bit screen, which
# Wine presents as 32 bits per pixel.
#
# By hand: scripts/wine-run --winver winxp --depth 16 build/win32/<name>.exe

set(LM_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run)

# Bridge to the machine's Linux tools (ffmpeg, ffprobe): wine-run copies it
# into each prefix as C:\lmhost\<tool>.exe, on the Windows PATH.
add_executable(lm_hostexec ${CMAKE_SOURCE_DIR}/tests/wine/harness/hostexec.cpp)
target_link_libraries(lm_hostexec PRIVATE shell32)
set_target_properties(lm_hostexec PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(LM_WINE_ROOT ${CMAKE_BINARY_DIR})
set(LM_WINE_VERSIONS win95 win98 winme nt40 win2k winxp win2003 vista win7 win8 win10)

# Windows version and screen depth requested by a test's name.
function(lm_wine_options_from_name name out_winver out_depth)
  set(winver "")
  set(depth 24)
  string(REPLACE "_" ";" parts "${name}")
  foreach(part ${parts})
    if(part IN_LIST LM_WINE_VERSIONS)
      set(winver ${part})
    elseif(part MATCHES "^depth(8|15|16|24)$")
      set(depth ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out_winver} "${winver}" PARENT_SCOPE)
  set(${out_depth} "${depth}" PARENT_SCOPE)
endfunction()

# The fixture of one (version, depth) session, created on first use.
function(lm_wine_session out_fixture winver depth)
  set(key default)
  if(winver)
    set(key ${winver})
  endif()
  if(NOT depth EQUAL 24)
    string(APPEND key "-d${depth}")
  endif()
  set(fixture wine-session-${key})
  set(${out_fixture} ${fixture} PARENT_SCOPE)
  get_property(known GLOBAL PROPERTY LM_WINE_SESSIONS)
  if(fixture IN_LIST known)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY LM_WINE_SESSIONS ${fixture})
  set(args --root ${LM_WINE_ROOT} --depth ${depth})
  if(winver)
    list(APPEND args --winver ${winver})
  endif()
  add_test(NAME ${fixture} COMMAND ${LM_WINE_RUN} ${args} --start)
  add_test(NAME ${fixture}-stop COMMAND ${LM_WINE_RUN} ${args} --stop)
  set_tests_properties(${fixture} PROPERTIES FIXTURES_SETUP ${fixture} LABELS "wine" TIMEOUT 900)
  set_tests_properties(${fixture}-stop PROPERTIES FIXTURES_CLEANUP ${fixture} LABELS "wine" TIMEOUT 120)
endfunction()

# lm_add_wine_test(NAME <name> COMMAND <program> [args...]
#                  [WINVER <version>] [DEPTH <8|15|16|24>] [LABELS ...]
#                  [TIMEOUT <s>] [PROPERTIES <ctest properties...>])
# <program> is a Windows executable (a target's $<TARGET_FILE:...> or a path).
function(lm_add_wine_test)
  cmake_parse_arguments(T "" "NAME;WINVER;DEPTH;TIMEOUT" "COMMAND;LABELS;PROPERTIES" ${ARGN})
  if(NOT T_DEPTH)
    set(T_DEPTH 24)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  lm_wine_session(fixture "${T_WINVER}" ${T_DEPTH})
  set(args --root ${LM_WINE_ROOT} --depth ${T_DEPTH})
  if(T_WINVER)
    list(APPEND args --winver ${T_WINVER})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${LM_WINE_RUN} ${args} -- ${T_COMMAND})
  set_tests_properties(${T_NAME} PROPERTIES
    FIXTURES_REQUIRED ${fixture}
    LABELS "wine;${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ${T_PROPERTIES})
endfunction()
