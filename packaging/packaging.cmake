# Desktop integration and the Debian package. Included from the top-level
# CMakeLists.txt after every target, so that CPack sees all install rules.
#   cmake --install BUILD --prefix /usr    installs programs and desktop files
#   cpack -G DEB --config BUILD/CPackConfig.cmake   builds velmor-debug_VERSION_ARCH.deb
include(GNUInstallDirs)

set(VELMOR_APP_ID org.example.velmor.Debug)
set(_velmor_pkg ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-debug)
set(CPACK_PACKAGE_VENDOR "VELMOR Debugging Software team")
set(CPACK_PACKAGE_CONTACT "VELMOR Debugging Software team <velmor-debug@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A one-window tool with which a technician commissions and checks a VELMOR"
    "temperature and humidity sensor on a serial line (RS-485 through a USB"
    "adapter, or RS-232) over Modbus RTU. Also contains velmor-sim, a simulated"
    "sensor on a pseudo-terminal for trying the tool without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load at run time without linking to it: the CJK fonts the
# window's labels are drawn in, and Qt's SVG plugins for the window icon. The
# xcb and offscreen platform plugins come with libqt6gui6 itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming | fonts-wqy-zenhei, libqt6svg6")
include(CPack)
