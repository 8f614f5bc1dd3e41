#!/usr/bin/env bash
# Builds Tessavo and its Debian package, tessavo_<version>_<arch>.deb, into
# build/ (or $TESSAVO_BUILD_DIR). Install it, as root or with sudo: apt install ./build/tessavo_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

# dpkg-shlibdeps, which works out the package's dependencies, and file, which CPack runs before it.
"$here/scripts/install-deps.sh" dpkg-dev file
"$here/scripts/build.sh" --target tessavo tessavo_manpage
cd "$build"
cpack -G DEB
