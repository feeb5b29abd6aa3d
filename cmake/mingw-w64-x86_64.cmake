# Cross-compiling for 64-bit Windows with Debian's mingw-w64 compilers, the
# posix-thread flavour (std::thread and std::mutex come from winpthreads; the
# win32 flavour has neither in GCC 12).
#
# Libraries are searched only in the MinGW system root and in the folder of
# the third-party libraries that scripts/windows-deps builds, named by
# QV_WINDOWS_DEPS (a cache variable or the environment variable of that name),
# which holds static archives only: the program carries everything but the
# DLLs that Windows itself ships. Programs (protoc, grpc_cpp_plugin) come from the
# build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT QV_WINDOWS_DEPS AND DEFINED ENV{QV_WINDOWS_DEPS})
  set(QV_WINDOWS_DEPS $ENV{QV_WINDOWS_DEPS})
endif()
# try_compile projects read this file again: hand them the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE})
if(QV_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QV_WINDOWS_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${QV_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The MinGW root holds zlib both as an archive and as the import library of
# its DLL, which CMake's Windows rules prefer: name the archive.
set(ZLIB_LIBRARY /usr/${QV_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "zlib, the static archive")
set(ZLIB_INCLUDE_DIR /usr/${QV_MINGW_TRIPLE}/include CACHE PATH "")
# The C and C++ runtimes (libgcc, libstdc++, winpthreads) go into the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
