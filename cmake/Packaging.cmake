# The desktop app as a Debian package: `cpack -G DEB` in the build folder (or
# `./dev package`) installs the desktop host's files under /usr, strips the
# binaries and writes kestrane_<version>_<arch>.deb with the dependencies that
# dpkg-shlibdeps finds for the binary and the web-process extension.
# Installing (and so packing) needs only the installed targets built, not every
# test and benchmark: ./dev package builds just the app.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web application of the Kestrane platform in a desktop window")
# One string: a list here would reach the control file with its ";" between the lines.
set(CPACK_PACKAGE_DESCRIPTION
    "The Kestrane web application in a window of its own, with the native bridge\n\
to the desktop's notifications, audio output, update checks and a secure box\n\
sealed under a key kept on this computer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrane <support@kestrane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KESTRANE_BUNDLE_BUILD})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
