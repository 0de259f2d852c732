# Cross-building for 64-bit Windows with Debian's mingw-w64, posix threads flavour:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLET}-windres)

# Headers and libraries come from the cross environment and from the install folders of the
# libraries built for Windows (QV_WINDOWS_PREFIXES, a list that scripts/build-windows.sh gives),
# programs from the build machine. find_package, find_library and find_path look in each.
set(QV_WINDOWS_PREFIXES "" CACHE STRING "Install folders of libraries built for Windows")
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLET} ${QV_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Package configurations may also come from CMAKE_PREFIX_PATH as given (the static freeglut).
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
