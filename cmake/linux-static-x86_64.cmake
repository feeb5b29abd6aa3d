# The self-contained Linux program of the release archive: every third-party
# library comes, static, from the folder that `scripts/deps linux-amd64`
# builds (pinned-deps.cmake); libstdc++ and libgcc are linked in too. Only the
# C library (glibc, whose name-service and loader parts cannot be linked
# statically) stays the system's.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_AR gcc-ar CACHE FILEPATH "")
set(CMAKE_RANLIB gcc-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH "")
include(${CMAKE_CURRENT_LIST_DIR}/pinned-deps.cmake)
# --as-needed: the C library's empty stand-ins (libpthread, libdl, librt of
# glibc 2.34 on) leave no dependency behind.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,--as-needed")
