#!/usr/bin/env bash
# By hand, as root, with network access for apt: installs the package built by
# scripts/package.sh into a fresh minimal Debian 12 and runs it there.
#
# The minimal system is the debootstrap --variant=minbase bookworm tarball
# given as $1 (default /tmp/fresh-debian12/minbase.tar), unpacked into
# $TESSAVO_CHROOT (default /tmp/tessavo-fresh-install). Inside it:
#   apt-get install --no-install-recommends ./tessavo_*.deb  (the Depends alone)
#   the desktop entry's Exec and Icon name an installed program and icon;
#   tessavo, offscreen, loads a page from a server on this machine's loopback
#   address, saves its picture and says Done! (startcheck.cpp drives it).
# The folder is removed afterwards unless TESSAVO_KEEP_CHROOT is set.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}
tarball=${1:-/tmp/fresh-debian12/minbase.tar}
root=${TESSAVO_CHROOT:-/tmp/tessavo-fresh-install}

[ "$(id -u)" -eq 0 ] || { echo "run as root"; exit 2; }
deb=$(ls "$build"/tessavo_*.deb 2>/dev/null | tail -n 1)
[ -n "$deb" ] || { echo "no package in $build: run scripts/package.sh"; exit 2; }
[ -f "$tarball" ] || { echo "no minimal Debian 12 tarball at $tarball"; exit 2; }

server=""
unmount() {
    for m in dev sys proc; do
        if mountpoint -q "$root/$m"; then umount -R "$root/$m" || umount -l "$root/$m"; fi
    done
}
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    unmount
    # Kept for a look inside with TESSAVO_KEEP_CHROOT=1.
    if [ -z "${TESSAVO_KEEP_CHROOT:-}" ] && ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}
trap cleanup EXIT

unmount
# Nothing of the host may be mounted below the folder that is about to go.
if grep -q " $root/" /proc/mounts; then echo "still mounted under $root"; exit 1; fi
rm -rf "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/"
mount -t proc proc "$root/proc"
for m in sys dev; do
    mount --rbind "/$m" "$root/$m"
    mount --make-rslave "$root/$m"   # unmounting here never reaches the host
done

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

echo "== install $(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" | tail -n 3
in_root dpkg -s tessavo | grep -E '^(Status|Version):'

echo "== desktop entry"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/tessavo.desktop")
icon_name=$(sed -n 's/^Icon=//p' "$root/usr/share/applications/tessavo.desktop")
in_root sh -c "command -v '$exec_name'" || { echo "Exec=$exec_name is not on the PATH"; exit 1; }
icon="/usr/share/icons/hicolor/scalable/apps/$icon_name.svg"
[ -f "$root$icon" ] || { echo "Icon=$icon_name: no $icon"; exit 1; }
echo "Icon=$icon_name: $icon"

echo "== run"
site=$(mktemp -d)
cp "$here/fuzz/corpus/jpeg/color-420.jpg" "$site/a.jpg"
printf '<html><body><img src="a.jpg"><img src="b.png"></body></html>\n' >"$site/page.html"
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
server=$!
sleep 1
g++ -std=c++20 -shared -fPIC -O1 "$here/tests/install/startcheck.cpp" -o "$root/tmp/startcheck.so" \
    $(pkg-config --cflags --libs Qt6Widgets)
mkdir -p "$root/tmp/out"
set +e
in_root QT_QPA_PLATFORM=offscreen \
    LD_PRELOAD=/tmp/startcheck.so TESSAVO_CHECK_PAGE="http://127.0.0.1:$port/page.html" \
    TESSAVO_CHECK_FOLDER=/tmp/out/ timeout 120 tessavo 2>&1 | grep -v 'propagateSizeHints'
rc=${PIPESTATUS[0]}
set -e
saved="$root/tmp/out/http127.0.0.1${port}a.jpg"
if [ "$rc" -eq 0 ] && cmp -s "$saved" "$site/a.jpg"; then
    echo "fresh Debian 12: tessavo installed, started and saved the picture"
else
    echo "fresh Debian 12: run ended with $rc; saved: $(ls "$root/tmp/out")"
    rc=1
fi
rm -rf "$site"
exit "$rc"
