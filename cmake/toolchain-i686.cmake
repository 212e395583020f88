# The shipped product: 32-bit Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MC_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${MC_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MC_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${MC_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MC_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# 32-bit code cannot run on this kernel: tests are built but not run.
