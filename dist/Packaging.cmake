# The Debian package of hailpost, made by CPack from the install rules (dist/CMakeLists.txt):
# `make package` configures the `package` preset (prefix /usr, as Debian's policy wants), builds
# it and runs cpack there, which leaves build/package/hailpost_<version>_<arch>.deb.

# One version number: the project's, which --version prints and the metadata's release names. The
# changelog's top entry must name it too, or the package would contradict itself.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/changelog.in changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^hailpost \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "dist/changelog.in's top entry is not for version ${PROJECT_VERSION}: "
                        "add one (${changelog_top})")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hailpost)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${HAILPOST_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${HAILPOST_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "publishes this computer's Internet address on a web page")
# The long description, in lines of under 80 characters as Debian's policy wants them (CPack
# indents each line by one space and does not wrap).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Hailpost finds the computer's current Internet address, IPv4, IPv6 or\n"
    "both (its own, the one a STUN server sees, the answer of a web service\n"
    "such as an http or https what-is-my-IP page, or one printed by a\n"
    "command), writes a short HTML page stating it with an e-mail address,\n"
    "the date and the time, and uploads the page to a web space by FTP, FTPS\n"
    "or SFTP. A second button publishes the page with OFFLINE in place of the\n"
    "address. It can publish by itself when the address changes, and run\n"
    "without a window: from a timer, as a systemd user service, or as the\n"
    "system service hailpost.service under its own system user.")
# The package's paths are the ones the units and the manual page were configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The program is built with debugging information (RelWithDebInfo); the package ships it stripped.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HAILPOST_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/hailpost/hailpost")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links (Qt, the C++ run-time...) as dpkg-shlibdeps finds them, and the
# condensed DejaVu face the window draws its text with, which no library pulls in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-extra")
# The maintainer scripts: the system service's user and folder at configure time.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
                                       ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
