#!/usr/bin/env bash
# Builds Tessavo and its Debian package, tessavo_<version>_<arch>.deb, into
# build/ (or $TESSAVO_BUILD_DIR). Install it with: sudo apt install ./build/tessavo_*.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

# dpkg-shlibdeps, which works out the package's dependencies.
"$here/scripts/install-deps.sh" dpkg-dev
"$here/scripts/build.sh" --target tessavo tessavo_manpage
cd "$build"
cpack -G DEB
