# The Debian package: `cpack --config <build dir>/CPackConfig.cmake` makes
# tovane-desktop_<version>_amd64.deb from what `cmake --install` puts in /usr.
# Dependencies come from the binary's libraries (dpkg-shlibdeps), plus the two
# programs the web engine runs its web process sandbox with: it executes them,
# it doesn't link them, so dpkg-shlibdeps can't see them. A spelling
# dictionary is recommended.

set(TOVANE_PACKAGE_MAINTAINER "Tovane <desktop@tovane.com>" CACHE STRING
    "Maintainer of the Debian package (also named in its changelog and copyright file)")
if(WIN32)
  return()
endif()
if(TOVANE_TRUSTED_CERT)
  # A development build that trusts an extra certificate is never packaged.
  message(STATUS "No package: this build trusts ${TOVANE_TRUSTED_CERT}")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR Tovane)
set(CPACK_PACKAGE_CONTACT "${TOVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tovane dashboard in a window of its own")
set(CPACK_PACKAGE_DESCRIPTION
  "Tovane desktop opens the Tovane web dashboard in a native window.
While the computer is offline, a notice at the bottom of the page says so.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tovane.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap, xdg-dbus-proxy")
# Spelling is checked in the desktop's language when a dictionary for it is
# installed; an English one is the usual start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary")

include(CPack)
