# Cross build for 64-bit Windows with Debian's mingw-w64; the programs run under Wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
# The -posix variants: the default ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

# Take libraries and headers from the mingw-w64 sysroot only, never from the host; programs
# (code generators and the like) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked dynamically, as Qt and QCoro are: the program and its DLLs share one C++ runtime,
# deployed beside them. The Qt-free test programs link statically on their own (tests/windows).

# Lets CTest, try_run and test discovery start the programs, as test cases (tools/wine-run).
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE toolchain_dir)
cmake_path(GET toolchain_dir PARENT_PATH source_dir)
set(CMAKE_CROSSCOMPILING_EMULATOR "${source_dir}/tools/wine-run;--test")
