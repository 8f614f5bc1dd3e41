#!/usr/bin/env bash
# Installs the build into a temporary folder and builds its Debian package
# there. Both must hold exactly the program's files, the desktop entry and
# the metainfo must validate, the entry's Exec and Icon must name installed
# files, and the package's control fields must be as intended.
# The installed program must run a page in the system's browser: it is
# started with startcheck preloaded, on a page of its own, and must end in
# "Done!".
# Usage: tst_install.sh <build folder> <version> <startcheck.so>
# Needs desktop-file-utils, appstream and dpkg-dev (scripts/test.sh installs them).
set -euo pipefail
build=$1 version=$2 startcheck=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for tool in desktop-file-validate appstreamcli dpkg-shlibdeps dpkg-deb cpack; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing: scripts/install-deps.sh desktop-file-utils appstream dpkg-dev"
        exit 1
    }
done

metainfo=usr/share/metainfo/io.github.tessavo.tessavo.metainfo.xml
expected="$work/expected"
printf '%s\n' usr/bin/tessavo \
    usr/share/applications/tessavo.desktop \
    usr/share/doc/tessavo/copyright \
    usr/share/icons/hicolor/scalable/apps/tessavo.svg \
    usr/share/man/man1/tessavo.1.gz \
    "$metainfo" | sort >"$expected"

echo "== cmake --install"
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) >"$work/installed"
diff -u "$expected" "$work/installed" || fail "the installed files are not the program's"
[ -x "$root/usr/bin/tessavo" ] || fail "usr/bin/tessavo is not executable"
if readelf --dynamic "$root/usr/bin/tessavo" | grep -q 'NEEDED.*WebEngine'; then
    fail "usr/bin/tessavo links a web engine"
fi

echo "== the installed program loads a page in the system's browser"
folder=$work/pictures
mkdir -p "$folder"
if QT_QPA_PLATFORM=offscreen LD_PRELOAD=$startcheck \
    TESSAVO_CHECK_PAGE='data:text/html,<p>a page</p>' TESSAVO_CHECK_FOLDER=$folder/ \
    timeout 120 "$root/usr/bin/tessavo" >"$work/startcheck.log" 2>&1; then
    grep '^startcheck' "$work/startcheck.log"
else
    cat "$work/startcheck.log"
    fail "the installed program did not run a page to Done!"
fi

desktop=$root/usr/share/applications/tessavo.desktop
# Warnings and hints count too: any output is a finding.
out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
appstreamcli validate --no-net "$root/$metainfo" || fail "appstreamcli validate"
# The whole tree: the metainfo's launchable names the installed desktop entry.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg" ] || fail "Icon=$icon_name is not an installed icon"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$root/$metainfo" \
    || fail "the metainfo does not launch $(basename "$desktop")"

man=$root/usr/share/man/man1/tessavo.1.gz
gzip -t "$man" || fail "the man page is not gzipped"
zcat "$man" | head -n 1 | grep -q "^\.TH TESSAVO 1 .*\"tessavo $version\"" \
    || fail "the man page is not tessavo(1) of version $version: $(zcat "$man" | head -n 1)"

echo "== cpack -G DEB"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
debs=("$work"/package/*.deb)
[ ${#debs[@]} -eq 1 ] || { fail "cpack made ${#debs[@]} packages"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tessavo_${version}_${arch}.deb" ] || fail "package file $(basename "$deb")"

dpkg-deb -c "$deb" >"$work/contents"
grep -v '^d' "$work/contents" | awk '{print $6}' | sed 's|^\./||' | sort >"$work/packaged"
diff -u "$expected" "$work/packaged" || fail "the package's files are not the program's"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/tessavo$' "$work/contents" || fail "usr/bin/tessavo: $(grep bin/tessavo "$work/contents")"
if grep -v '^d' "$work/contents" | grep -v 'usr/bin/tessavo$' | grep -qv '^-rw-r--r-- root/root'; then
    fail "data files not rw-r--r-- root/root"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tessavo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
[ -n "$depends" ] || fail "Depends is empty"
# Computed from the program: the libraries it links; named by hand: the
# browser that loads the pages, and the trusted authorities for https.
for package in libc6 libcurl4 libjpeg62-turbo libqt6widgets6 libqt6svg6 chromium-headless-shell ca-certificates; do
    grep -qE "(^|, )$package( \(|,|$)" <<<"$depends" || fail "Depends lacks $package"
done
[ "$(field Recommends)" = "xdg-utils, chromium-sandbox" ] || fail "Recommends: $(field Recommends)"
# Nothing of a web engine, and stripped: no debugging sections in the packaged program.
grep -qi webengine <<<"$depends" && fail "Depends names a web engine: $depends"
dpkg-deb -x "$deb" "$work/extracted"
for binary in usr/bin/tessavo; do
    if objdump -h "$work/extracted/$binary" | grep -q '\.debug_'; then
        fail "$binary is not stripped"
    fi
done

[ "$failed" -eq 0 ] && echo "installed tree and package: as intended"
exit "$failed"
