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
# Who answers for the package: a packager gives their own name and address
# (-DMIGRATUS_DEB_MAINTAINER="Name <address>").
set(MIGRATUS_DEB_MAINTAINER "Migratus maintainers <maintainers@migratus.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${MIGRATUS_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The desktop's caches follow the MIME package and the desktop entry through the triggers of
# shared-mime-info and desktop-file-utils; recommended, as the window is what most users run.
# xdg-utils gives pv-finder's xdg-open, which opens the devices' pages and the manual.
# fonts-liberation2: Arial's metrics, so that the window's texts take the room they take on
# Windows and in the manual's picture (the window makes room for any font, but looks as shown
# with this one).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "shared-mime-info, desktop-file-utils, xdg-utils, fonts-liberation2")
# Debian's layout of what cmake --install leaves as it is: compressed manual pages, and the
# package's documentation folder with the copyright file (from LICENSE) and the changelog (from
# packaging/debian/changelog).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/MigratusDebianLayout.cmake)
set(CPACK_MIGRATUS_LICENSE_FILE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_MIGRATUS_DEB_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
# Files and folders group- and world-readable whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
