#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands where, and
# the right to listen on port 976 that the install step grants the port
# helper (when run as root). Then checks the Debian package in PACKAGE_DIR:
# its files and control fields. As root it installs the package on this
# machine; checks that the helper alone holds the right, that a copy the
# user nobody starts under Xvfb takes the server role through it while
# holding no capability (debian/tests/server-role), that the post-install
# step may run again, and that a dpkg-statoverride keeps the right away
# across a reinstall; then it purges the package, which must leave none of
# its files behind.
#
#   install_test.sh BUILD_DIR PACKAGE_DIR
set -euo pipefail
build="$1"
deb=$(ls "$2"/quillory_*.deb)
source=$(cd "$(dirname "$0")/.." && pwd)
id=org.example.Quillory
helper=/usr/libexec/quillory/listen-976
scratch=$(mktemp -d)
installed=""
cleanup() {
  if [ -n "$installed" ]; then
    dpkg-statoverride --remove "$helper" >/dev/null 2>&1 || true
    dpkg --purge quillory >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
sizes="16 32 48 64 128 256"

files="bin/quillory
libexec/quillory/listen-976
share/applications/$id.desktop"
for size in $sizes; do files+=$'\n'"share/icons/hicolor/${size}x${size}/apps/$id.png"; done
files+="
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml"

cmake --install "$build" --prefix "$scratch/usr" >"$scratch/install.log" 2>&1 || fail "install: $(cat "$scratch/install.log")"
expected=$(sort <<<"$files"$'\n'"share/man/man1/quillory.1")
[ "$(cd "$scratch/usr" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] || fail "installed: $(cd "$scratch/usr" && find . -type f)"
[ -x "$scratch/usr/bin/quillory" ] || fail "bin/quillory is not executable"
desktop-file-validate "$scratch/usr/share/applications/$id.desktop" || fail "desktop entry not valid"
for size in $sizes; do
  file "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size," || fail "icon of $size px"
done
# The program looks for the helper where the build was configured to put
# it, so an install elsewhere says so.
grep -q "looks for its port helper at" "$scratch/install.log" || fail "no warning of the other prefix: $(cat "$scratch/install.log")"
if [ "$(id -u)" -eq 0 ]; then
  getcap "$scratch/usr/libexec/quillory/listen-976" | grep -q 'cap_net_bind_service=ep' || fail "the helper was not granted the right"
  [ -z "$(getcap "$scratch/usr/bin/quillory")" ] || fail "the program holds $(getcap "$scratch/usr/bin/quillory")"
else
  echo "not root: the capability check is skipped"
fi

fields=$(dpkg-deb -f "$deb")
grep -q '^Package: quillory$' <<<"$fields" || fail "package name"
grep -q '^Section: net$' <<<"$fields" || fail "section"
grep -q '^Maintainer: Quillory developers <developers@example.org>$' <<<"$fields" || fail "maintainer: $fields"
[ "$(dpkg-deb -f "$deb" Description | sed -n '2,$p' | grep -c .)" -ge 3 ] || fail "extended description: $fields"
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland, avahi-daemon" ] || fail "recommends: $fields"

# Depends is setcap's package, which the post-install step runs, and
# exactly what dpkg-shlibdeps finds the two binaries need, read against
# debian/control: Qt's libraries ask for at least the qt6-base-dev version
# that Build-Depends names.
mkdir -p "$scratch/tree" "$scratch/shlibs/debian"
dpkg-deb -x "$deb" "$scratch/tree"
cp "$(dirname "$0")/../debian/control" "$scratch/shlibs/debian/control"
found=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O "$scratch/tree/usr/bin/quillory" "$scratch/tree$helper" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$found" ] && [ "$(dpkg-deb -f "$deb" Depends)" = "libcap2-bin, $found" ] || fail "depends: $(dpkg-deb -f "$deb" Depends) for $found"
for binary in usr/bin/quillory "${helper#/}"; do
  file "$scratch/tree/$binary" | grep -q ', stripped' || fail "$binary not stripped"
done

packaged=$(sort <<<"$files"$'\n'"share/doc/quillory/changelog.Debian.gz
share/doc/quillory/copyright
share/lintian/overrides/quillory
share/man/man1/quillory.1.gz")
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort)
[ "$contents" = "$packaged" ] || fail "package holds: $contents"

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: installing and purging the package is skipped"
  echo "1 passed, 0 failed"
  exit 0
fi
if dpkg-query -W quillory >/dev/null 2>&1; then
  echo "dpkg knows a quillory package on this machine: installing and purging the test package is skipped"
  echo "1 passed, 0 failed"
  exit 0
fi
paths=$(sed 's|^|/usr/|' <<<"$packaged")
while read -r path; do [ ! -e "$path" ] || fail "$path exists before the install"; done <<<"$paths"

installed=yes
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
while read -r path; do [ -f "$path" ] || fail "$path not installed"; done <<<"$paths"
[ "$(man -w quillory)" = /usr/share/man/man1/quillory.1.gz ] || fail "man quillory finds $(man -w quillory)"
"$source/debian/tests/server-role" || fail "the server role as nobody"

# The post-install step may run again and leaves the same.
/var/lib/dpkg/info/quillory.postinst configure 0.1.0-1 || fail "post-install step run again"
[ "$(getcap "$helper")" = "$helper cap_net_bind_service=ep" ] || fail "after the second run: $(getcap "$helper")"

# An administrator's dpkg-statoverride keeps the right away, also across a
# reinstall, and says so; without it the next install grants it again.
dpkg-statoverride --update --add root root 0755 "$helper"
[ -z "$(getcap "$helper")" ] || fail "the override's update left $(getcap "$helper")"
dpkg -i "$deb" >"$scratch/reinstall.log" 2>&1 || fail "reinstall: $(cat "$scratch/reinstall.log")"
[ -z "$(getcap "$helper")" ] || fail "reinstalled under an override: $(getcap "$helper")"
grep -q "dpkg-statoverride" "$scratch/reinstall.log" || fail "the reinstall said nothing of the override: $(cat "$scratch/reinstall.log")"
dpkg-statoverride --remove "$helper"
dpkg -i "$deb" >/dev/null || fail "reinstall without the override"
[ "$(getcap "$helper")" = "$helper cap_net_bind_service=ep" ] || fail "not granted again: $(getcap "$helper")"

dpkg --purge quillory >/dev/null || fail "dpkg --purge"
installed=""
while read -r path; do [ ! -e "$path" ] || fail "$path left after purging"; done <<<"$paths"
for dir in /usr/libexec/quillory /usr/share/doc/quillory; do [ ! -e "$dir" ] || fail "$dir left after purging"; done
! dpkg-query -W quillory >/dev/null 2>&1 || fail "dpkg still knows quillory after purging"
echo "1 passed, 0 failed"
