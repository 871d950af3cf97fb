#!/usr/bin/env bash
# Installs into a scratch prefix and builds the Debian package, then checks
# what lands where: the binary, the desktop entry, the icons, the right to
# listen on port 976 (when run as root), and the package's control fields.
set -euo pipefail
build="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
for f in bin/quillory share/applications/quillory.desktop lib/quillory/grant-port.sh \
         share/icons/hicolor/16x16/apps/quillory.png share/icons/hicolor/32x32/apps/quillory.png \
         share/icons/hicolor/48x48/apps/quillory.png; do
  [ -f "$scratch/usr/$f" ] || fail "missing $f"
done
[ -x "$scratch/usr/bin/quillory" ] || fail "bin/quillory is not executable"
desktop-file-validate "$scratch/usr/share/applications/quillory.desktop" || fail "desktop entry not valid"
if [ "$(id -u)" -eq 0 ]; then
  getcap "$scratch/usr/bin/quillory" | grep -q cap_net_bind_service || fail "capability not granted"
else
  echo "not root: the capability check is skipped"
fi

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/quillory_*.deb)
fields=$(dpkg-deb -f "$deb")
grep -q '^Package: quillory$' <<<"$fields" || fail "package name"
grep -q '^Section: net$' <<<"$fields" || fail "section"
grep -q '^Depends: .*libqt6widgets6' <<<"$fields" || fail "shlibdeps did not find Qt: $fields"
grep -q 'libcap2-bin' <<<"$fields" || fail "setcap's package is not a dependency"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$')
expected='./usr/bin/quillory
./usr/lib/quillory/grant-port.sh
./usr/share/applications/quillory.desktop
./usr/share/icons/hicolor/16x16/apps/quillory.png
./usr/share/icons/hicolor/32x32/apps/quillory.png
./usr/share/icons/hicolor/48x48/apps/quillory.png'
[ "$(sort <<<"$contents")" = "$expected" ] || fail "package holds: $contents"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q 'grant-port.sh /usr/bin/quillory' || fail "post-install step"
echo "1 passed, 0 failed"
