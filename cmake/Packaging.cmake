# The Debian package of a Linux build (`ninja package`, or `cpack -G DEB` in
# the build folder): the programs, pages and README that the install rules put
# in place, plus what only the package carries: the udev rule of the build's
# link, the copyright file and the changelog. Nothing for a Windows build.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

# One package per link kind: each ships the udev rule of its own link and the
# clock service confined to that link's device and group, and the libftdi one
# also needs libftdi1 at run time.
if(NETSETUP_LINK STREQUAL "libftdi")
  set(NETSETUP_DEB_NAME netsetup-libftdi)
  set(NETSETUP_DEB_OTHER netsetup)
  set(NETSETUP_DEB_UDEV_RULE ${CMAKE_SOURCE_DIR}/packaging/69-netsetup-ftdi.rules)
  set(NETSETUP_DEB_SERVICE ${CMAKE_SOURCE_DIR}/packaging/netsetup-set-clock-libftdi.service)
  set(NETSETUP_DEB_LINK_TEXT "This build talks to the converter through libftdi1 and libusb; its udev rule
gives the plugdev group the USB device.")
else()
  set(NETSETUP_DEB_NAME netsetup)
  set(NETSETUP_DEB_OTHER netsetup-libftdi)
  set(NETSETUP_DEB_UDEV_RULE ${CMAKE_SOURCE_DIR}/packaging/60-netsetup-tty.rules)
  set(NETSETUP_DEB_SERVICE ${CMAKE_SOURCE_DIR}/packaging/netsetup-set-clock-tty.service)
  set(NETSETUP_DEB_LINK_TEXT "This build talks to the converter through Linux's ftdi_sio driver; its udev
rule gives the dialout group the port, sets its latency timer to 1 ms and
keeps ModemManager off it.")
endif()

set(NETSETUP_DEB_MAINTAINER "The netsetup developers <netsetup@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${NETSETUP_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NETSETUP_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sets up a home-automation radio network through its hub")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"netsetup is an interactive text-console program for the radio network of a
home-automation hub attached by an FT232 USB-serial converter. It lists the
devices present, adds and deletes devices, edits their settings, makes the
scenarios the hub runs and sets the hub's clock.
${NETSETUP_DEB_LINK_TEXT}
The package holds netsetup, netsetup-short (a shorter settle delay for fast
hubs), netsetup-demo (the whole program on a virtual hub, no hardware needed),
netsetup-inspect (a readable view of the data files) and their manual pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# netsetup-inspect --graph lays the picture out with Graphviz's dot.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS graphviz)
# The two link kinds install the same programs under the same names.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS ${NETSETUP_DEB_OTHER})
set(CPACK_DEBIAN_PACKAGE_REPLACES ${NETSETUP_DEB_OTHER})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The Debian layout is applied by an install step that runs only inside cpack:
# a plain `cmake --install` keeps today's layout (uncompressed pages, the udev
# rule as an example under share/doc).
set(CPACK_CUSTOM_INSTALL_VARIABLES NETSETUP_DEB_LAYOUT=ON)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
install(CODE "
  set(NETSETUP_DEB_NAME \"${NETSETUP_DEB_NAME}\")
  set(NETSETUP_DEB_UDEV_RULE \"${NETSETUP_DEB_UDEV_RULE}\")
  set(NETSETUP_DEB_SERVICE \"${NETSETUP_DEB_SERVICE}\")
  set(NETSETUP_DEB_COPYRIGHT \"${CMAKE_SOURCE_DIR}/packaging/copyright\")
  set(NETSETUP_DEB_CHANGELOG \"${CMAKE_BINARY_DIR}/packaging/changelog\")
  set(NETSETUP_DEB_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  set(NETSETUP_DEB_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(NETSETUP_DEB_STRIP \"${CMAKE_STRIP}\")
  set(NETSETUP_DEB_OVERRIDES \"${CMAKE_SOURCE_DIR}/packaging/lintian-overrides\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/deb-layout.cmake)

# `ninja package_source`: the checkout without its build and work folders.
# The patterns are written into CPack's own configuration files and read
# again from there, so they hold no backslash: "[.]" is the literal dot.
set(CPACK_SOURCE_GENERATOR TXZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${NETSETUP_DEB_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/[.]git" "/build[^/]*/" "/demo-network/" "/fuzz-corpus-work/")

include(CPack)
