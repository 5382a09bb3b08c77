# Copies the shipped files next to the executables: the project's resources/ and the DejaVu fonts the
# figures use (so text is identical on every platform; Windows packages ship the same two files).
file(GLOB ORV_RESOURCE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
set(ORV_FONT_FILES)
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf)
    find_file(ORV_FONT_${font} ${font}
        PATHS /usr/share/fonts/truetype/dejavu /usr/share/fonts/dejavu /usr/share/fonts/TTF
              /usr/local/share/fonts /Library/Fonts $ENV{WINDIR}/Fonts
        NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)  # fonts are data: a cross build takes the host's
    if(ORV_FONT_${font})
        list(APPEND ORV_FONT_FILES ${ORV_FONT_${font}})
    else()
        message(WARNING "${font} not found; figures fall back to the system's DejaVu Sans")
    endif()
endforeach()

set(ORV_RESOURCE_OUTPUTS)
foreach(src ${ORV_RESOURCE_FILES} ${ORV_FONT_FILES})
    get_filename_component(name ${src} NAME)
    set(dst ${ORV_BIN_DIR}/${name})
    add_custom_command(OUTPUT ${dst}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
        DEPENDS ${src} VERBATIM)
    list(APPEND ORV_RESOURCE_OUTPUTS ${dst})
endforeach()
add_custom_target(orv_resources ALL DEPENDS ${ORV_RESOURCE_OUTPUTS})

# The installed layout: programs in bin/, the shipped files in share/orv/. The program finds the
# latter from its own folder through ORV_INSTALLED_RESOURCES, so both follow from the same variables.
include(GNUInstallDirs)
set(ORV_INSTALL_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/orv)
file(RELATIVE_PATH ORV_INSTALLED_RESOURCES ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/orv)
