# The Debian package, built by `make package` as velmora_<version>_<arch>.deb: CPack's DEB generator over the
# install rules of the component "app", so that the package holds exactly what `cmake --install` puts in
# place, and the version is the project's (which the application configuration gives). Included at the end
# of install.cmake.
set(VELMORA_MAINTAINER "VelmoraRDP maintainers <velmora@quarnel.example>")

# A native package carries its changelog and copyright in its documentation folder; the changelog entry
# is dated by SOURCE_DATE_EPOCH when the build sets it, so that the same sources give the same package.
string(TIMESTAMP VELMORA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_doc ${CMAKE_BINARY_DIR}/debian-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${_doc}/changelog @ONLY)
add_custom_command(
  OUTPUT ${_doc}/changelog.gz
  COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${_doc}/changelog ${_doc}/changelog.gz
  DEPENDS ${_doc}/changelog
  VERBATIM)
add_custom_target(velmora_package_doc ALL DEPENDS ${_doc}/changelog.gz)
install(FILES ${_doc}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT app)

# What `make package` builds before CPack runs the install rules (the package build skips "all").
add_custom_target(velmora_package_contents)
add_dependencies(velmora_package_contents velmora velmora_package_doc
                 velmora_open_stand_in velmora_launchctl_stand_in velmora_osascript_stand_in)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELMORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connection profiles for RDP, VNC and SSH sessions")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VelmoraRDP keeps a list of remote-connection profiles and opens sessions
from them: RDP desktops through the FreeRDP 3 client, VNC desktops shown
inside the application, and ssh, sftp and mosh terminals. Passwords are
kept in the desktop's secret store; velmora:// links open a profile's
session from a browser or any other program.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_COMPONENTS_ALL app)
# The install prefix goes into the installed desktop entry, so the rules run with the package's own prefix
# and a staging DESTDIR, not with a prefix inside CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Depends: the shared libraries as dpkg-shlibdeps finds them, and the programs the application starts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "freerdp3-sdl, openssh-client")
# mosh for mosh profiles, a Secret Service for stored passwords, and a colour emoji font: without one the
# language switch's globe shows as an empty box on a fresh Debian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mosh, gnome-keyring, fonts-noto-color-emoji")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
include(CPack)
