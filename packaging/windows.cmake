# The Windows folder that runs from anywhere, as the zip holds it and the
# installer (packaging/windows/velmor.nsi) copies it: the programs with the
# DLLs they load beside them, Qt's platform and style plugins in the folders
# Qt looks for them in next to the program, the user guide, the window's
# stand-in font and the licences (ours, Qt's LGPL, the mingw runtime's and
# the font's). scripts/windows
# installs it with
#   cmake --install build-windows --prefix <folder> --strip
# and packs the zip and the installer from there.
install(FILES ${VELMOR_RUNTIME_DLLS} DESTINATION .)
foreach(module Core Gui Widgets)
    install(FILES ${VELMOR_QT_BIN}/Qt6${module}.dll DESTINATION .)
endforeach()
install(FILES ${VELMOR_QT_PLUGINS}/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${VELMOR_QT_PLUGINS}/styles/qwindowsvistastyle.dll DESTINATION styles)
# The user guide for a technician on Windows, plain text with CRLF line ends
# (Notepad on any Windows shows it as written), instead of the developers'
# README.
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/user-guide.txt
    "${CMAKE_BINARY_DIR}/User guide.txt" @ONLY NEWLINE_STYLE CRLF)
install(FILES "${CMAKE_BINARY_DIR}/User guide.txt" DESTINATION .)
# The window's font where SimSun is missing (window/window_font.h), with its
# licence; copied into the build tree too, where the tests under wine load it.
set(VELMOR_STAND_IN_FONT /usr/share/fonts/truetype/wqy/wqy-microhei.ttc)
if(NOT EXISTS ${VELMOR_STAND_IN_FONT})
    message(FATAL_ERROR "packaging/windows.cmake: no ${VELMOR_STAND_IN_FONT} (scripts/deps)")
endif()
configure_file(${VELMOR_STAND_IN_FONT} ${CMAKE_BINARY_DIR}/fonts/wqy-microhei.ttc COPYONLY)
install(FILES ${VELMOR_STAND_IN_FONT} DESTINATION fonts)
install(FILES /usr/share/doc/fonts-wqy-microhei/copyright
        DESTINATION licenses RENAME wqy-microhei.txt)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION . RENAME LICENSE.txt)
install(DIRECTORY ${QT6_INSTALL_PREFIX}/licenses/ DESTINATION licenses/Qt)
install(FILES /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
        DESTINATION licenses RENAME mingw-w64-gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright
        DESTINATION licenses RENAME mingw-w64-winpthreads.txt)

# The zip and the installer under wine (tests/windows/packages-under-wine);
# scripts/windows makes them before the tests run.
if(BUILD_TESTING)
    set(_velmor_programs velmor.exe)
    if(TARGET velmor-debug)
        list(APPEND _velmor_programs velmor-debug.exe)
    endif()
    add_test(NAME windows_packages COMMAND ${PROJECT_SOURCE_DIR}/tests/windows/packages-under-wine
        ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${_velmor_programs})
    set_tests_properties(windows_packages PROPERTIES LABELS unit TIMEOUT 300)
endif()
