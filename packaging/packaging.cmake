# Desktop integration, documentation and the Debian package. Included from the
# top-level CMakeLists.txt after every target, so that CPack sees all install
# rules.
#   cmake --install BUILD --prefix /usr    installs programs and desktop files
#   cpack -G DEB --config BUILD/CPackConfig.cmake   builds velmor-debug_VERSION_ARCH.deb
include(GNUInstallDirs)

set(VELMOR_APP_ID org.example.velmor.debug)
set(_velmor_pkg ${CMAKE_CURRENT_LIST_DIR})
set(_velmor_doc ${CMAKE_INSTALL_DATADIR}/doc/velmor-debug)

# The version lives in project(); the changelog and the metainfo's newest
# release must name the same one.
file(STRINGS ${_velmor_pkg}/changelog _velmor_changelog_top LIMIT_COUNT 1)
if(NOT _velmor_changelog_top MATCHES "^velmor-debug \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog starts with \"${_velmor_changelog_top}\", "
                        "not with version ${PROJECT_VERSION}: add an entry for it")
endif()
file(READ ${_velmor_pkg}/${VELMOR_APP_ID}.metainfo.xml _velmor_metainfo)
if(NOT _velmor_metainfo MATCHES "<releases>[ \n]*<release version=\"${PROJECT_VERSION}\"")
    message(FATAL_ERROR "the first release in packaging/${VELMOR_APP_ID}.metainfo.xml "
                        "is not ${PROJECT_VERSION}: add one with its notes")
endif()

install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_velmor_pkg}/${VELMOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_velmor_pkg}/copyright DESTINATION ${_velmor_doc})

# Debian's documents are compressed with gzip -9n: no name or time stamp in
# the header, so that the same source gives the same package.
find_program(VELMOR_GZIP gzip REQUIRED)
add_custom_command(OUTPUT changelog.gz
    COMMAND ${VELMOR_GZIP} -9nc ${_velmor_pkg}/changelog > changelog.gz
    DEPENDS ${_velmor_pkg}/changelog
    COMMENT "Compressing the changelog")
add_custom_target(velmor_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${_velmor_doc})
# The README is the field guide (wiring, what to try when nothing answers),
# installed as Debian installs a package's documents.
add_custom_command(OUTPUT README.md.gz
    COMMAND ${VELMOR_GZIP} -9nc ${PROJECT_SOURCE_DIR}/README.md > README.md.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
    COMMENT "Compressing the README")
add_custom_target(velmor_readme ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz DESTINATION ${_velmor_doc})

# Manual pages are made from each program's own --help and --version by
# help2man, so they cannot fall behind the options. Each program needs one
# line here:
#   velmor_man_page(TARGET "what it is, for the NAME section")
# Text beyond --help (environment, files, examples) comes from
# packaging/man/TARGET.h2m when that file exists.
find_program(VELMOR_HELP2MAN help2man)
if(NOT VELMOR_HELP2MAN)
    message(STATUS "help2man not found: no manual pages (scripts/deps installs it)")
endif()
function(velmor_man_page target name)
    if(NOT VELMOR_HELP2MAN)
        return()
    endif()
    set(include_file ${_velmor_pkg}/man/${target}.h2m)
    set(include_args)
    set(depends ${target})
    if(EXISTS ${include_file})
        set(include_args --include=${include_file})
        list(APPEND depends ${include_file})
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${target}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${VELMOR_HELP2MAN} --no-info --section=1 --name=${name}
                --source=VELMOR "--manual=User Commands" ${include_args}
                --output=${page} $<TARGET_FILE:${target}>
        COMMAND ${VELMOR_GZIP} -9nf ${page}
        DEPENDS ${depends}
        COMMENT "Manual page for ${target}"
        VERBATIM)
    add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
velmor_man_page(velmor-debug "commission and check VELMOR temperature and humidity sensors")
velmor_man_page(velmor-sim "simulated VELMOR sensor on a pseudo-terminal")
velmor_man_page(velmor "command line for commissioning VELMOR sensors")

# A stripped install (cpack, cmake --install --strip) also drops the sections
# that strip leaves and a package does not need, as Debian's dh_strip does.
install(CODE "set(_velmor_objcopy \"${CMAKE_OBJCOPY}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB _velmor_programs "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/*")
        foreach(_program IN LISTS _velmor_programs)
            file(READ ${_program} _magic LIMIT 4 HEX)
            if(_magic STREQUAL "7f454c46")
                execute_process(COMMAND ${_velmor_objcopy} --remove-section=.comment
                                        --remove-section=.note ${_program}
                                COMMAND_ERROR_IS_FATAL ANY)
            endif()
        endforeach()
    endif()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-debug)
set(CPACK_PACKAGE_VENDOR "VELMOR Debugging Software team")
set(CPACK_PACKAGE_CONTACT "VELMOR Debugging Software team <velmor-debug@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "A one-window tool with which a technician commissions and checks a VELMOR"
    "temperature and humidity sensor on a serial line (RS-485 through a USB"
    "adapter, or RS-232) over Modbus RTU. Also contains velmor, a command line"
    "for commissioning many sensors and for scripts, and velmor-sim, a simulated"
    "sensor on a pseudo-terminal for trying the tools without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load at run time without linking to it: the font the
# window is drawn in where SimSun is missing (window/window_font.h), and Qt's
# SVG plugins for the window icon. The xcb and offscreen platform plugins come
# with libqt6gui6 itself.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei, libqt6svg6")
include(CPack)
