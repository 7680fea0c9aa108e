# What a program of the Windows build needs beside it to start: the mingw
# runtime DLLs (C++ library, GCC's unwinder, POSIX threads, the stack
# protector's libssp) and Qt's DLLs and plugins from the Qt for Windows this
# build found.
#   VELMOR_RUNTIME_DLLS   the mingw runtime DLLs, full paths
#   VELMOR_QT_BIN         the folder of Qt's DLLs
#   VELMOR_QT_PLUGINS     the folder of Qt's plugins
#   VELMOR_WINEPATH       those folders for WINEPATH (wine's PATH), ';'-separated
set(VELMOR_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND VELMOR_RUNTIME_DLLS "${path}")
endforeach()
set(VELMOR_QT_BIN "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
set(VELMOR_QT_PLUGINS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")
set(_velmor_dirs "${VELMOR_QT_BIN}")
foreach(dll IN LISTS VELMOR_RUNTIME_DLLS)
    get_filename_component(dir "${dll}" DIRECTORY)
    list(APPEND _velmor_dirs "${dir}")
endforeach()
list(REMOVE_DUPLICATES _velmor_dirs)
list(TRANSFORM _velmor_dirs PREPEND "Z:")
list(JOIN _velmor_dirs "\\;" VELMOR_WINEPATH)
