# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers, the
# posix-thread flavour (std::thread and std::mutex come from winpthreads; the
# win32 flavour has neither in GCC 12).
#
# Libraries are searched only in the MinGW system root and in the folder of
# the third-party libraries that `scripts/deps windows-amd64` builds
# (pinned-deps.cmake): the program carries everything but the DLLs that
# Windows itself ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/pinned-deps.cmake)
# The C and C++ runtimes (libgcc, libstdc++, winpthreads) go into the program.
# No link time stamp in the PE header, so that a program linked again from
# the same objects is the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
