#!/usr/bin/env bash
# Builds the source package in PACKAGE_DIR as a Debian build daemon does: in
# a minimal bookworm root (mmdebstrap --variant=buildd) with nothing but
# build-essential and the declared Build-Depends, as an unprivileged user
# with a bare environment, and without network (loopback only). It builds
# twice, each time in a fresh copy of the root: with the tests, and with the
# nocheck profile and option and only the Build-Depends that profile keeps.
#
#   buildd_test.sh PACKAGE_DIR WORK_DIR
#
# The root is made once from this machine's Debian mirror and kept as a
# tarball under $QUILLORY_BUILDD_CACHE (default /var/cache/quillory-buildd),
# keyed by what it was made from; the Build-Depends downloaded are kept
# beside it. The build fails too if the compiler warns under the
# distribution's flags. Needs root (mounts, chroot, network namespace): exit
# code 77 without it.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "SKIP: building in a build root needs root"; exit 77; }
for tool in mmdebstrap unshare flock ip; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup test)" >&2; exit 1; }
done
dsc=$(realpath "$(ls "$1"/quillory_*.dsc)")
work=$(realpath -m "$2")

suite=bookworm
arch=$(dpkg --print-architecture)
# The configured Debian archive that carries the suite.
mirror=$(apt-get indextargets --format '$(REPO_URI)' "Release: $suite" 'Identifier: Packages' 'Component: main' | head -n 1)
[ -n "$mirror" ] || { echo "FAIL: no Debian mirror for $suite in /etc/apt/sources.list*" >&2; exit 1; }
key=$(printf '%s\n' "mmdebstrap $(mmdebstrap --version)" buildd "$suite" "$arch" "$mirror" | sha256sum | cut -c1-16)
cache=${QUILLORY_BUILDD_CACHE:-/var/cache/quillory-buildd}/$suite-$arch-$key
mkdir -p "$cache/archives/partial"

# Made again when missing or unreadable; one maker at a time.
exec 9>"$cache/lock"
flock 9
if ! tar -tf "$cache/root.tar" ./usr/bin/dpkg-buildpackage >/dev/null 2>&1; then
  echo "== making the $suite build root from $mirror"
  rm -f "$cache/root.tar" "$cache/root.new.tar"
  start=$SECONDS
  mmdebstrap --quiet --format=tar --variant=buildd --architectures="$arch" "$suite" "$cache/root.new.tar" "$mirror"
  mv "$cache/root.new.tar" "$cache/root.tar"
  echo "made in $((SECONDS - start)) s: $(du -h "$cache/root.tar" | cut -f1)"
fi

rm -rf "$work"
mkdir -p "$work"
root=$work/root
# Every mount below is made in a mount namespace of its own, so none is left
# when it ends, whatever way it ends.
trap 'rm -rf "$root"' EXIT

# in_root [--net] COMMAND...: runs COMMAND in the root with /dev, /proc and
# the package cache mounted; with --net, in a network namespace with loopback
# alone.
in_root() {
  local net=()
  if [ "$1" = --net ]; then net=(--net); shift; fi
  unshare --mount --pid --fork "${net[@]}" -- /bin/sh -ec '
    net=$1 root=$2 archives=$3; shift 3
    [ -z "$net" ] || ip link set lo up
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mount -t tmpfs tmpfs "$root/tmp"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    exec chroot "$root" "$@"' sh "${net[*]}" "$root" "$cache/archives" "$@"
}

# build NAME [nocheck]: one build in a fresh root, with the tests or without
# them (nocheck as option and profile), logged in WORK_DIR/NAME.log.
build() {
  local name=$1 nocheck=$2 log=$work/$1.log
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$cache/root.tar"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # No daemon starts from a package's installation, as in a build daemon's root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  echo 'builder:x:2001:2001:Build user:/nonexistent:/bin/sh' >>"$root/etc/passwd"
  echo 'builder:x:2001:' >>"$root/etc/group"
  mkdir -p "$root/build"
  cp "$dsc" "$(dirname "$dsc")"/quillory_*.orig.tar.* "$(dirname "$dsc")"/quillory_*.debian.tar.* "$root/build/"
  chown -R 2001:2001 "$root/build"

  local profiles=() environment=()
  if [ -n "$nocheck" ]; then
    profiles=(-P nocheck)
    environment=(DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" DEB_BUILD_PROFILES=nocheck)
  else
    environment=(DEB_BUILD_OPTIONS="parallel=$(nproc)")
  fi
  echo "== $name: apt-get build-dep"
  in_root env DEBIAN_FRONTEND=noninteractive sh -ec '
    apt-get -q update
    apt-get -q -y --no-install-recommends "$@" build-dep "/build/$0"' "$(basename "$dsc")" "${profiles[@]}" >"$log" 2>&1 ||
    { tail -n 40 "$log" >&2; echo "FAIL: apt-get build-dep ($log)" >&2; exit 1; }
  echo "== $name: dpkg-buildpackage"
  local start=$SECONDS
  in_root --net chroot --userspec=2001:2001 / env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
    "${environment[@]}" sh -ec 'cd /build && dpkg-source -x "$0" src && cd src && nice -n 10 dpkg-buildpackage -us -uc -b' \
    "$(basename "$dsc")" >>"$log" 2>&1 ||
    { tail -n 60 "$log" >&2; echo "FAIL: dpkg-buildpackage in the build root ($log)" >&2; exit 1; }
  ls "$root"/build/quillory_*.deb >/dev/null
  if grep -E '^[^ ]+:[0-9]+:[0-9]+: warning: ' "$log" >&2; then
    echo "FAIL: the compiler warned in the build root ($log)" >&2
    exit 1
  fi
  echo "built in $((SECONDS - start)) s: $(cd "$root/build" && ls quillory_*.deb)"
}

build full ""
build nocheck yes
