# The Windows programs' own resources: the icon made from the logo (every size), the version
# information and the manifest, compiled from packaging/windows/program.rc.in for each program.
if(NOT WIN32)
    return()
endif()
enable_language(RC)

set(ORV_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/orv.manifest)
set(ORV_RC_MINOR 0)
set(ORV_RC_PATCH 0)
if(PROJECT_VERSION_MINOR)
    set(ORV_RC_MINOR ${PROJECT_VERSION_MINOR})
endif()
if(PROJECT_VERSION_PATCH)
    set(ORV_RC_PATCH ${PROJECT_VERSION_PATCH})
endif()
set(ORV_RC_VERSION "${PROJECT_VERSION_MAJOR},${ORV_RC_MINOR},${ORV_RC_PATCH},0")

# The installer's pictures, made from the logo like the icon; scripts/win_package.sh hands them to
# NSIS.
set(ORV_INSTALLER_ART ${CMAKE_BINARY_DIR}/installer/welcome.bmp ${CMAKE_BINARY_DIR}/installer/header.bmp)
add_custom_command(OUTPUT ${ORV_INSTALLER_ART}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:make_icons> --installer
            ${CMAKE_SOURCE_DIR}/resources/orvalen.png ${CMAKE_BINARY_DIR}/installer
    DEPENDS make_icons ${CMAKE_SOURCE_DIR}/resources/orvalen.png
    COMMENT "Making the installer's pictures" VERBATIM)
add_custom_target(orv_installer_art ALL DEPENDS ${ORV_INSTALLER_ART})

foreach(program orv orv-cli)
    set(ORV_RC_NAME ${program})
    if(program STREQUAL "orv")
        set(ORV_RC_DESCRIPTION "Orv Audio Visualizer")
    else()
        set(ORV_RC_DESCRIPTION "Orv Audio Visualizer, command-line tool")
    endif()
    set(rc ${CMAKE_BINARY_DIR}/resources/${program}.rc)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${rc} @ONLY)
    target_sources(${program} PRIVATE ${rc})
    # The icon is made by the build; the manifest is a source file.
    set_source_files_properties(${rc} TARGET_DIRECTORY ${program}
                                PROPERTIES OBJECT_DEPENDS "${ORV_ICO};${ORV_MANIFEST}")
    add_dependencies(${program} orv_icons)
endforeach()
