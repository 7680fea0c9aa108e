# The Windows resources of a program: its version, and the window's icon,
# drawn from the desktop icon in packaging/ (rsvg-convert) at the sizes
# Windows asks for and packed into one .ico (icotool, 256 px as PNG).
#   velmor_windows_resources(target "description" [ICON])
set(VELMOR_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/org.example.velmor.debug.svg)
set(VELMOR_ICON ${PROJECT_BINARY_DIR}/velmor-debug.ico)

function(velmor_windows_icon)
    find_program(VELMOR_RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(VELMOR_ICOTOOL icotool REQUIRED)
    set(pngs)
    set(commands)
    foreach(size 16 20 24 32 40 48 64 256)
        set(png ${PROJECT_BINARY_DIR}/icon/${size}.png)
        list(APPEND pngs ${png})
        list(APPEND commands COMMAND ${VELMOR_RSVG_CONVERT} -w ${size} -h ${size}
            -o ${png} ${VELMOR_ICON_SVG})
    endforeach()
    list(REMOVE_AT pngs -1)
    add_custom_command(OUTPUT ${VELMOR_ICON}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icon
        ${commands}
        COMMAND ${VELMOR_ICOTOOL} -c -o ${VELMOR_ICON} ${pngs}
            --raw=${PROJECT_BINARY_DIR}/icon/256.png
        DEPENDS ${VELMOR_ICON_SVG}
        COMMENT "Drawing the window's icon for Windows"
        VERBATIM)
    add_custom_target(velmor_windows_icon DEPENDS ${VELMOR_ICON})
endfunction()

function(velmor_windows_resources target description)
    cmake_parse_arguments(ARG "ICON" "" "" ${ARGN})
    set(VELMOR_RC_NAME ${target})
    set(VELMOR_RC_FILE ${target}.exe)
    set(VELMOR_RC_DESCRIPTION ${description})
    set(VELMOR_RC_ICON "")
    if(ARG_ICON)
        if(NOT TARGET velmor_windows_icon)
            velmor_windows_icon()
        endif()
        set(VELMOR_RC_ICON "IDI_ICON1 ICON \"${VELMOR_ICON}\"")
        add_dependencies(${target} velmor_windows_icon)
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
            OBJECT_DEPENDS ${VELMOR_ICON})
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in
        ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
