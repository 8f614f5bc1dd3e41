#!/usr/bin/env bash
# Installs the Debian 12 packages Tessavo builds and runs with, if any is missing.
# Extra packages a caller needs (the fuzz build's clang) may be given as arguments.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev
    libcurl4-openssl-dev libjpeg62-turbo-dev
    fonts-dejavu-core
    # At run time: the browser that loads the pages, a process of its own
    # that Debian keeps up to date with its security updates.
    chromium-headless-shell
    # At run time: the trusted certificate authorities, without which libcurl
    # refuses every https address (it only recommends them).
    ca-certificates
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
