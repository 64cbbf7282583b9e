# Cross toolchain: 32-bit Windows with Debian's mingw-w64, posix thread model.
# Every executable and DLL links the C and C++ runtimes and winpthreads
# statically, so nothing beyond Windows' own DLLs is needed at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(LM_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${LM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LM_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LM_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(LM_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LM_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${LM_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${LM_STATIC_RUNTIME}")

# The host's pkg-config describes host libraries only.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "No pkg-config for the Windows target")
