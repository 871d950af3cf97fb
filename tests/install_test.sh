#!/usr/bin/env bash
# Installs into a scratch prefix and builds the Debian package, then checks
# what lands where: the binary, the desktop entry and metainfo, the icons,
# the manual page, the right to listen on port 976 (when run as root), and
# the package's control fields. As root it then installs the package on this
# machine, starts it as the user nobody, who must get port 976, and purges
# it, which must leave none of its files behind.
set -euo pipefail
build="$1"
id=org.example.Quillory
scratch=$(mktemp -d)
installed=""
cleanup() {
  [ -z "$installed" ] || dpkg --purge quillory >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
sizes="16 32 48 64 128 256"

cmake --install "$build" --prefix "$scratch/usr" >/dev/null
expected="bin/quillory
libexec/quillory/grant-port.sh
share/applications/$id.desktop
share/doc/quillory/changelog.gz
share/doc/quillory/copyright"
for size in $sizes; do expected+=$'\n'"share/icons/hicolor/${size}x${size}/apps/$id.png"; done
expected+="
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/quillory.1.gz
share/metainfo/$id.metainfo.xml"
expected=$(sort <<<"$expected")
[ "$(cd "$scratch/usr" && find . -type f | sed 's|^\./||' | sort)" = "$expected" ] || fail "installed: $(cd "$scratch/usr" && find . -type f)"
[ -x "$scratch/usr/bin/quillory" ] || fail "bin/quillory is not executable"
desktop-file-validate "$scratch/usr/share/applications/$id.desktop" || fail "desktop entry not valid"
for size in $sizes; do
  file "$scratch/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size," || fail "icon of $size px"
done
if [ "$(id -u)" -eq 0 ]; then
  getcap "$scratch/usr/bin/quillory" | grep -q cap_net_bind_service || fail "capability not granted"
else
  echo "not root: the capability check is skipped"
fi

# The package, once with the default Maintainer and once as a named builder.
mkdir "$scratch/named"
(cd "$scratch" && env -u DEBFULLNAME -u DEBEMAIL cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
(cd "$scratch/named" && DEBFULLNAME="Package Builder" DEBEMAIL=builder@example.org \
   cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$scratch"/quillory_*.deb)
fields=$(dpkg-deb -f "$deb")
grep -q '^Package: quillory$' <<<"$fields" || fail "package name"
grep -q '^Section: net$' <<<"$fields" || fail "section"
grep -q '^Maintainer: Quillory developers <developers@example.org>$' <<<"$fields" || fail "default maintainer: $fields"
dpkg-deb -f "$scratch"/named/quillory_*.deb Maintainer | grep -qx 'Package Builder <builder@example.org>' \
  || fail "maintainer from DEBFULLNAME and DEBEMAIL"
[ "$(dpkg-deb -f "$deb" Description | sed -n '2,$p' | grep -c .)" -ge 3 ] || fail "extended description: $fields"
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland, libcap2-bin, avahi-daemon" ] || fail "recommends: $fields"

# Depends is exactly what dpkg-shlibdeps finds for the packaged binary.
mkdir -p "$scratch/tree" "$scratch/shlibs/debian"
dpkg-deb -x "$deb" "$scratch/tree"
touch "$scratch/shlibs/debian/control"
found=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O "$scratch/tree/usr/bin/quillory" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$found" ] && [ "$(dpkg-deb -f "$deb" Depends)" = "$found" ] || fail "depends: $(dpkg-deb -f "$deb" Depends) for $found"
file "$scratch/tree/usr/bin/quillory" | grep -q ', stripped' || fail "binary not stripped"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | sort)
[ "$contents" = "$expected" ] || fail "package holds: $contents"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst | grep -q 'grant-port.sh /usr/bin/quillory' || fail "post-install step"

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
paths=$(sed 's|^|/usr/|' <<<"$expected")
while read -r path; do [ ! -e "$path" ] || fail "$path exists before the install"; done <<<"$paths"

installed=yes
dpkg -i "$deb" >/dev/null || fail "dpkg -i"
while read -r path; do [ -f "$path" ] || fail "$path not installed"; done <<<"$paths"
getcap /usr/bin/quillory | grep -q cap_net_bind_service || fail "the package did not grant port 976"
[ "$(man -w quillory)" = /usr/share/man/man1/quillory.1.gz ] || fail "man quillory finds $(man -w quillory)"

# The user nobody starts it in a network namespace of its own, where only
# root may listen below port 1024 (a container may have lowered that limit
# for its own namespace), so the port comes from the capability alone. It
# has no system bus, so the machine's Avahi daemon never announces it.
unshare --net -- sh -c 'ip link set lo up &&
  sysctl -qw net.ipv4.ip_unprivileged_port_start=1024 &&
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i QT_QPA_PLATFORM=offscreen HOME=/nonexistent DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/system-bus /usr/bin/quillory' >"$scratch/app.log" 2>&1 &
app=$!
listening=""
for _ in $(seq 150); do
  if nsenter --net="/proc/$app/ns/net" ss -Hltnp 'sport = :976' 2>/dev/null | grep -q "pid=$app,"; then
    listening=yes
    break
  fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
user=$(ps -o user= -p "$app" || true)
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
[ -n "$listening" ] || fail "the user nobody did not get port 976: $(cat "$scratch/app.log")"
[ "$user" = nobody ] || fail "ran as $user"

dpkg --purge quillory >/dev/null || fail "dpkg --purge"
installed=""
while read -r path; do [ ! -e "$path" ] || fail "$path left after purging"; done <<<"$paths"
for dir in /usr/libexec/quillory /usr/share/doc/quillory; do [ ! -e "$dir" ] || fail "$dir left after purging"; done
! dpkg-query -W quillory >/dev/null 2>&1 || fail "dpkg still knows quillory after purging"
echo "1 passed, 0 failed"
