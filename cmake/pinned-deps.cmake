# Included by the toolchain files of the release programs
# (linux-static-x86_64.cmake, mingw-w64-x86_64.cmake): the third-party
# libraries come from the folder that scripts/deps builds for the target,
# named by QV_DEPS (a cache variable or the environment variable of that
# name), which holds static archives only. Libraries, headers and CMake
# packages are searched in CMAKE_FIND_ROOT_PATH alone (that folder, and what
# the toolchain file puts before it), so that none of the build machine's
# own (libssl.so, libfmt.so, ...) is picked up by mistake; programs (protoc,
# grpc_cpp_plugin) come from the build machine, of the same versions.
if(NOT QV_DEPS AND DEFINED ENV{QV_DEPS})
  set(QV_DEPS $ENV{QV_DEPS})
endif()
# try_compile projects read the toolchain file again: hand them the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_DEPS)

if(QV_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QV_DEPS})
  list(APPEND CMAKE_PREFIX_PATH ${QV_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Named, as a root before the folder may hold zlib too (Debian's
# libz-mingw-w64-dev: an archive and the import library of its DLL).
set(ZLIB_LIBRARY ${QV_DEPS}/lib/libz.a CACHE FILEPATH "zlib, the static archive")
set(ZLIB_INCLUDE_DIR ${QV_DEPS}/include CACHE PATH "")
