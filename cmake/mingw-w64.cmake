# Cross-building for 64-bit Windows with Debian's mingw-w64, the variant with
# POSIX threads (std::thread and std::mutex need it). Used for Qt itself
# (scripts/windows) and for the project:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_PREFIX_PATH=<Qt for Windows> ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(VELMOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMOR_MINGW_TRIPLE}-windres)
# The Windows side is mingw's own tree plus the prefixes given to the build
# (Qt for Windows): packages are looked for only there, never among the
# build machine's own Qt.
set(CMAKE_FIND_ROOT_PATH /usr/${VELMOR_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
# Programs run on the build machine; libraries, headers and packages come
# from the Windows side only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under wine where the build asks to run them.
find_program(VELMOR_WINE wine)
if(VELMOR_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMOR_WINE})
endif()
