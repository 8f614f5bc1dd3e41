# The Debian package of the installed tree: cpack -G DEB in the build folder
# (scripts/package.sh does it in one command).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessavo)
set(CPACK_PACKAGE_VENDOR "Tessavo maintainers")
set(CPACK_PACKAGE_CONTACT "Tessavo maintainers <maintainers@users.noreply.c-seed-800dda88.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "save the JPEG pictures of a list of web pages into a folder")
# Lines of at most 80 characters, as Debian's package lists show them.
set(CPACK_PACKAGE_DESCRIPTION [=[
Paste page addresses into a box, one per line, choose a destination folder
and press Go!. Tessavo loads each page out of sight in the system's Chromium,
lists the address of every image on it, and saves every JPEG picture it finds
into the folder, unchanged.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries the binary links, with their versions, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the binary cannot show: the browser that loads the pages, a process
# of its own (the system's Chromium, security-updated with the system), and
# the trusted authorities, without which libcurl refuses every https address.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium-headless-shell, ca-certificates")
# Open and Show in Folder hand the file to xdg-open; without it they can only
# say that nothing could open it. Chromium's setuid sandbox helper: where the
# kernel gives no user namespaces (a container, a chroot, a rule of AppArmor)
# the browser keeps its sandbox only with it, and otherwise does not start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, chromium-sandbox")
include(CPack)
