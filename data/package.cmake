# `cmake --build build --target package`: a Debian package of the install
# above (CPack's DEB generator), rux_<version>-1_<arch>.deb in the build
# folder. The binary is stripped; the shared libraries' packages come from
# dpkg-shlibdeps, with what the program loads at run time beside them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rux)
set(CPACK_PACKAGE_VENDOR "The Rux developers")
set(CPACK_PACKAGE_CONTACT "The Rux developers <rux@rux-player.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Then as dh_strip does: without the compiler's .comment and .note sections.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-strip.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for the MIDI files of a folder")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Rux plays the Standard MIDI Files of one folder in order or at random,
through its own sequencer and an embedded FluidSynth synthesizer. It shows
them as a playlist by file name or by the title stored in each file, sets
the volume of one of three mixer sources and can live in the system tray.
Its window and menus are in Japanese.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's X11 and Wayland platform plugins, and a General MIDI sound font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, timgm6mb-soundfont | sf2-soundfont-gm")
# The larger FluidR3 font, Japanese fonts for the window's texts and Qt's
# Japanese catalogue for its own dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fluid-soundfont-gm, fonts-ipafont-gothic | fonts-japanese-gothic, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
# Files 0644 and folders 0755 whatever the builder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
