#!/usr/bin/env bash
# Builds the Debian package a second time, later than the first build, from
# another copy of the tree in another directory, under another umask, time
# zone and locale, and compares it with the package in PACKAGE_DIR: the two
# .deb files must be the same bytes.
#
#   reproducible_test.sh PACKAGE_DIR
set -euo pipefail
first=$(ls "$1"/quillory_*.deb)
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d /tmp/quillory-again.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
out=$scratch/another/place
# The first build ran the package's tests already; the tests' own programs
# are not in the package, so this one builds without them.
(umask 002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=nocheck \
  "$source/scripts/package" --no-checks "$out" >/dev/null)
second=$out/$(basename "$first")
if ! cmp "$first" "$second"; then
  members() { dpkg-deb --ctrl-tarfile "$1" | tar -xO ./md5sums; }
  diff <(members "$first") <(members "$second") >&2 || true
  echo "FAIL: $first and $second differ" >&2
  exit 1
fi
echo "$(basename "$first"): the same bytes from $(dirname "$first") and $out"
