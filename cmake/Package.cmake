# The application icon, the install rules (`cmake --install` gives a working tree) and the Debian
# package CPack makes from them.
#
# Installed layout, under the prefix:
#   bin/orv, bin/orv-cli
#   share/orv/                          the resource directory: logo, the two DejaVu fonts, icons/
#   share/icons/hicolor/NxN/apps/orv.png, share/applications/orv.desktop    (Linux desktops)
#   share/man/man1/orv-cli.1.gz

# --- icon set, made from the logo at build time --------------------------------------------------

# The emblem in the logo is 340 pixels wide, so 256 is the largest size that is not blown up.
set(ORV_ICON_SIZES 16 22 24 32 48 64 96 128 256)
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/make_icons ${CMAKE_BINARY_DIR}/tools/make_icons)

set(ORV_ICON_OUTPUTS)
foreach(size ${ORV_ICON_SIZES})
    list(APPEND ORV_ICON_OUTPUTS ${ORV_BIN_DIR}/icons/orv_${size}.png)
endforeach()
set(ORV_ICO ${ORV_BIN_DIR}/icons/orv.ico)
list(APPEND ORV_ICON_OUTPUTS ${ORV_ICO})
# The tool may be built with the sanitizers; Qt's one-time allocations are not this build's leaks.
# A cross build runs the tool through its emulator (Wine for the Windows build).
add_custom_command(OUTPUT ${ORV_ICON_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:make_icons> ${CMAKE_SOURCE_DIR}/resources/orvalen.png ${ORV_BIN_DIR}/icons
            ${ORV_ICON_SIZES}
    DEPENDS make_icons ${CMAKE_SOURCE_DIR}/resources/orvalen.png
    COMMENT "Making the application icons" VERBATIM)
add_custom_target(orv_icons DEPENDS ${ORV_ICON_OUTPUTS})
# The icons live in the resource directory like the logo, so whatever needs one gets both.
add_dependencies(orv_resources orv_icons)
include(${CMAKE_SOURCE_DIR}/cmake/WindowsResources.cmake)

# --- install rules -------------------------------------------------------------------------------

install(TARGETS orv orv-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The demo clip is for trying out a build; installed, its folder is read-only, so a job on it could
# not write its results beside it.
set(ORV_INSTALLED_RESOURCE_FILES ${ORV_RESOURCE_FILES})
list(FILTER ORV_INSTALLED_RESOURCE_FILES EXCLUDE REGEX "/demo\\.flac$")
install(FILES ${ORV_INSTALLED_RESOURCE_FILES} DESTINATION ${ORV_INSTALL_RESOURCE_DIR})

# Links made here are installed as links (CMake copies a symbolic link as a link).
set(ORV_LINK_DIR ${CMAKE_BINARY_DIR}/install_links)
file(MAKE_DIRECTORY ${ORV_LINK_DIR}/icons)

# Debian's fonts-dejavu-core owns the fonts, and the package depends on it: link to its files rather
# than ship second copies. Fonts found anywhere else are copied.
foreach(font ${ORV_FONT_FILES})
    get_filename_component(name ${font} NAME)
    if(font MATCHES "^/usr/share/fonts/truetype/dejavu/")
        file(CREATE_LINK ${font} ${ORV_LINK_DIR}/${name} SYMBOLIC)
        install(FILES ${ORV_LINK_DIR}/${name} DESTINATION ${ORV_INSTALL_RESOURCE_DIR})
    else()
        install(FILES ${font} DESTINATION ${ORV_INSTALL_RESOURCE_DIR})
    endif()
endforeach()

if(UNIX AND NOT APPLE)
    # The desktop's icon theme gets the files; the resource directory, which the window takes its
    # icon from, links to them (relative links, so any prefix works).
    foreach(size ${ORV_ICON_SIZES})
        set(theme_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
        install(FILES ${ORV_BIN_DIR}/icons/orv_${size}.png DESTINATION ${theme_dir} RENAME orv.png)
        file(RELATIVE_PATH target ${CMAKE_INSTALL_FULL_DATADIR}/orv/icons
             ${CMAKE_INSTALL_FULL_DATADIR}/icons/hicolor/${size}x${size}/apps/orv.png)
        file(CREATE_LINK ${target} ${ORV_LINK_DIR}/icons/orv_${size}.png SYMBOLIC)
        install(FILES ${ORV_LINK_DIR}/icons/orv_${size}.png
                DESTINATION ${ORV_INSTALL_RESOURCE_DIR}/icons)
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/orv.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    configure_file(${CMAKE_SOURCE_DIR}/docs/orv-cli.1 ${CMAKE_BINARY_DIR}/man/orv-cli.1 @ONLY)
    find_program(ORV_GZIP gzip)
    if(ORV_GZIP)
        # -n keeps the time stamp out, so the package is the same from one build to the next.
        add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/orv-cli.1.gz
            COMMAND ${ORV_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/orv-cli.1
            DEPENDS ${CMAKE_BINARY_DIR}/man/orv-cli.1 VERBATIM)
        add_custom_target(orv_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/orv-cli.1.gz)
        install(FILES ${CMAKE_BINARY_DIR}/man/orv-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        install(FILES ${CMAKE_BINARY_DIR}/man/orv-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
else()
    install(DIRECTORY ${ORV_BIN_DIR}/icons DESTINATION ${ORV_INSTALL_RESOURCE_DIR})
endif()

# What the install check (tests/package/check_install.sh) expects of the tree.
list(JOIN ORV_ICON_SIZES " " sizes)
file(WRITE ${CMAKE_BINARY_DIR}/install_layout.sh
     "ORV_ICON_SIZES=\"${sizes}\"\nORV_INSTALLED_RESOURCES=${ORV_INSTALLED_RESOURCES}\n")

# --- Debian package --------------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orv)
set(CPACK_PACKAGE_VENDOR "Orvalen")
set(CPACK_PACKAGE_CONTACT "Orvalen <support@orvalen.example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORV_WEBSITE_URL})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Waveform, spectrograms and a report for an audio file
Orv Audio Visualizer turns one audio file into four 300-dpi PNG pictures (the
waveform, a linear and a logarithmic spectrogram, and the RMS energy over time)
and a text report: codec, container and tags, EBU R128 loudness, tempo, key,
levels and spectral measures. The window (orv) does one file at a time; the
command-line tool (orv-cli) runs the same job on many.")
# dpkg-shlibdeps finds the linked libraries (Qt 6, FFmpeg, libdeflate) with their versions; what the
# program loads or runs without linking is named here: Qt's platform plugins, the ffmpeg and
# ffprobe tools, and the figures' fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, ffmpeg, fonts-dejavu-core")
# Open Folder hands the folder to xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)
