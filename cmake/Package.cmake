# The application icon, the install rules (`cmake --install` gives a working tree) and the Debian
# package CPack makes from them.
#
# Installed layout, under the prefix:
#   bin/orv, bin/orv-cli
#   share/orv/                          the resource directory: logo, the two DejaVu fonts, icons/
#   share/icons/hicolor/NxN/apps/orv.png, share/applications/orv.desktop    (Linux desktops)
#   share/man/man1/orv.1.gz, share/man/man1/orv-cli.1.gz
#   share/doc/orv/copyright, share/doc/orv/changelog.gz                   (Linux)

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
# than ship second copies. The links are relative to where they are installed (worked out at install
# time, so any prefix works), as Debian wants links inside /usr. Fonts found anywhere else are
# copied.
foreach(font ${ORV_FONT_FILES})
    get_filename_component(name ${font} NAME)
    if(font MATCHES "^/usr/share/fonts/truetype/dejavu/")
        install(CODE "
            set(dir \"\${CMAKE_INSTALL_PREFIX}/${ORV_INSTALL_RESOURCE_DIR}\")
            file(RELATIVE_PATH target \"\${dir}\" \"${font}\")
            file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${dir}\")
            message(STATUS \"Installing: \$ENV{DESTDIR}\${dir}/${name} -> \${target}\")
            file(CREATE_LINK \"\${target}\" \"\$ENV{DESTDIR}\${dir}/${name}\" SYMBOLIC)")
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

    # The manual pages and the package's changelog, compressed as Debian keeps them.
    configure_file(${CMAKE_SOURCE_DIR}/docs/orv.1 ${CMAKE_BINARY_DIR}/man/orv.1 @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/docs/orv-cli.1 ${CMAKE_BINARY_DIR}/man/orv-cli.1 @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/doc/changelog
                   COPYONLY)
    set(docs man/orv.1 man/orv-cli.1 doc/changelog)
    set(destinations ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_MANDIR}/man1
                     ${CMAKE_INSTALL_DOCDIR})
    find_program(ORV_GZIP gzip)
    set(gzipped)
    foreach(doc destination IN ZIP_LISTS docs destinations)
        if(ORV_GZIP)
            # -n keeps the time stamp out, so the package is the same from one build to the next.
            add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${doc}.gz
                COMMAND ${ORV_GZIP} -9nkf ${CMAKE_BINARY_DIR}/${doc}
                DEPENDS ${CMAKE_BINARY_DIR}/${doc} VERBATIM)
            list(APPEND gzipped ${CMAKE_BINARY_DIR}/${doc}.gz)
            install(FILES ${CMAKE_BINARY_DIR}/${doc}.gz DESTINATION ${destination})
        else()
            install(FILES ${CMAKE_BINARY_DIR}/${doc} DESTINATION ${destination})
        endif()
    endforeach()
    add_custom_target(orv_man ALL DEPENDS ${gzipped})
    # Machine-readable: this program's licence and those of what it links and contains.
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
# The install rules then see the package's own prefix, whatever the build's, so the font links
# point where they will be.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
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
