# The Debian package of the three programs (cpack -G DEB; scripts/package.sh makes it into
# dist/): what `cmake --install` lays out under /usr, with the dependencies dpkg-shlibdeps finds
# for the programs.
set(CPACK_PACKAGE_NAME migratus)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts Verdano desktop settings files for the Verdano web platform")
# Lines of at most 72 characters, none beginning with a dot (a control statement there).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Migratus converts the Verdano desktop suite's binary settings and
schedule files (fgs, fgd, vts and vta) into INI export files that the
Verdano web platform accepts for upload. It comes as a small window
(Migratus) and as its command-line twin (migratus-cli). pv-finder finds
the platform's network bridge devices on the local networks and opens
their configuration pages.")
set(CPACK_PACKAGE_CONTACT "Migratus developers <migratus@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop's caches follow the MIME package and the desktop entry through the triggers of
# shared-mime-info and desktop-file-utils; recommended, as the window is what most users run.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils")
# Debian's layout of what cmake --install leaves as it is: compressed manual pages, and the
# package's documentation folder.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/MigratusDebianLayout.cmake)
include(CPack)
