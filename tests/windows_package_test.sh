#!/usr/bin/env bash
# The Windows packages that scripts/package-windows made into OUT, under
# wine in a fresh prefix of their own, in a network namespace of their own
# (nothing leaves the machine) and on an X display of their own:
#  - the zip holds quillory.exe, platforms\qwindows.dll and exactly the DLLs
#    their imports reach that Windows does not have, and the program starts
#    from the unpacked folder alone (no WINEPATH) and shows its window;
#  - the installer, silent, puts the same files under Program Files\Quillory
#    with the Start-menu entry and the uninstall entry, adds the firewall
#    rule, and the program starts from there;
#  - the silent uninstall takes away every file, the entry, the registry key
#    and the firewall rule.
# Wine has no firewall in its netsh, so a fake (tests/fake_netsh.c) takes
# its place and records what it is asked.
#
#   tests/windows_package_test.sh OUT
#
# Exits 77 (a skip) when wine64, Xvfb, xdotool or MinGW-w64 is missing.
set -euo pipefail
out=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" Xvfb xdotool unzip x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup windows)"; exit 77; }
done
if [ -z "${QUILLORY_OWN_NETWORK:-}" ]; then
  [ "$(id -u)" -eq 0 ] && own=-n || own=-rn
  exec env QUILLORY_OWN_NETWORK=1 unshare "$own" "$0" "$@"
fi

zip=$(ls "$out"/quillory-*-windows-x64.zip)
installer=$(ls "$out"/quillory-*-setup.exe)
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
unset WINEPATH DISPLAY
xvfb=""
cleanup() {
  "$wineserver" -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# A fresh prefix, made without a display and without wine's offers to
# install .NET and a browser engine. Qt's messages go to stderr.
WINEDLLOVERRIDES="mscoree=;mshtml=" "$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >/dev/null
system32=$WINEPREFIX/drive_c/windows/system32
x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror -municode -O2 -o "$scratch/netsh.exe" "$here/fake_netsh.c"
cp "$scratch/netsh.exe" "$system32/netsh.exe"
calls=$system32/netsh.exe.calls
# Wine takes its own netsh over the file in system32 unless told otherwise.
"$wine" reg add 'HKCU\Software\Wine\DllOverrides' /v netsh.exe /d native /f >/dev/null
"$wineserver" -w

# An X display of its own for the program's windows.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$scratch/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"
  sleep 0.1
done
[ -s "$scratch/display" ] || fail "Xvfb gave no display"
DISPLAY=:$(cat "$scratch/display")
export DISPLAY

# starts EXE in FOLDER, waits for its window, checks that
# it is still running then, and closes it as the desktop would (WM_CLOSE).
runs() {
  local exe=$1 folder=$2 log=$scratch/run.log pid window="" status
  (cd "$folder" && exec "$wine" "$exe") >"$log" 2>&1 &
  pid=$!
  for ((i = 0; i < 600; i++)); do
    window=$(timeout 5 xdotool search --onlyvisible --name '^Quillory$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$log" >&2; fail "$exe ended before it showed its window"; }
    sleep 0.1
  done
  [ -n "$window" ] || { cat "$log" >&2; fail "$exe showed no window within 60 s"; }
  kill -0 "$pid" 2>/dev/null || fail "$exe ended right after showing its window"
  "$wine" taskkill /im quillory.exe >/dev/null
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "$exe did not close within 30 s"
  status=0
  wait "$pid" || status=$?
  ((status == 0)) || { cat "$log" >&2; fail "$exe closed with status $status"; }
  echo "ok: $exe ran, showed its window and closed"
}

# The files of a folder, one relative path a line.
files() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort); }
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'; }

echo "== the zip"
mkdir "$scratch/unpacked"
unzip -q "$zip" -d "$scratch/unpacked"
portable=$(find "$scratch/unpacked" -mindepth 1 -maxdepth 1)
[ "$(echo "$portable" | wc -l)" -eq 1 ] && [ -d "$portable" ] || fail "the zip has more than one folder at its top"
# The closure: from the program and the plugin, every import is a DLL of
# the folder (followed in turn) or one the fresh prefix's Windows has.
declare -A reached=([quillory.exe]=1 [platforms/qwindows.dll]=1)
pending=(quillory.exe platforms/qwindows.dll)
while ((${#pending[@]})); do
  pe=${pending[0]}
  pending=("${pending[@]:1}")
  [ -f "$portable/$pe" ] || fail "the zip has no $pe"
  while IFS= read -r dll; do
    ours=$(cd "$portable" && find . -maxdepth 1 -iname "$dll" -printf '%P\n')
    if [ -n "$ours" ]; then
      [ -n "${reached[$ours]:-}" ] || { reached[$ours]=1; pending+=("$ours"); }
    elif [[ ${dll,,} != api-ms-win-* ]] && [ -z "$(find "$system32" -maxdepth 1 -iname "$dll")" ]; then
      fail "$pe imports $dll, which neither the zip nor Windows has"
    fi
  done < <(imports "$portable/$pe")
done
expected=$(printf '%s\n' "${!reached[@]}" | LC_ALL=C sort)
actual=$(files "$portable")
[ "$actual" = "$expected" ] || fail "the zip holds other files than the closure:
$(diff <(echo "$expected") <(echo "$actual"))"
for runtime in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll libstdc++-6.dll libwinpthread-1.dll; do
  [ -n "${reached[$runtime]:-}" ] || fail "the closure lacks $runtime"
done
echo "ok: the zip is the closure of quillory.exe and the plugin ($(echo "$actual" | wc -l) files)"
runs "$portable/quillory.exe" "$scratch"

echo "== the installer"
programs=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs
installed=$WINEPREFIX/drive_c/Program\ Files/Quillory
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillory'
"$wineserver" -w
# Every path of drive C: but the fake's record.
paths() { (cd "$WINEPREFIX/drive_c" && find . -path ./windows/system32/netsh.exe.calls -prune -o -printf '%P\n' | LC_ALL=C sort); }
before=$(paths)
"$wine" "$installer" /S
[ "$(files "$installed")" = "$(printf '%s\n' "$actual" uninstall.exe | LC_ALL=C sort)" ] ||
  fail "Program Files\\Quillory holds other files than the zip and uninstall.exe:
$(files "$installed")"
while IFS= read -r file; do
  cmp -s "$portable/$file" "$installed/$file" || fail "the installed $file is not the zip's"
done <<<"$actual"
[ -f "$programs/Quillory.lnk" ] || fail "no Start-menu entry"
grep -aq 'C:\\Program Files\\Quillory\\quillory.exe' "$programs/Quillory.lnk" ||
  fail "the Start-menu entry does not start the installed program"
quiet=$("$wine" reg query "$key" /v QuietUninstallString | sed -n 's/.*REG_SZ[[:space:]]*//p' | tr -d '\r')
[ "$quiet" = '"C:\Program Files\Quillory\uninstall.exe" /S' ] || fail "uninstall entry: $quiet"
rule='advfirewall firewall %s rule name="Quillory" dir=in protocol=TCP localport=976,6529 program="C:\Program Files\Quillory\quillory.exe"'
# shellcheck disable=SC2059
expected_calls="$(printf "$rule" delete)
$(printf "$rule" add) action=allow profile=private"
[ "$(tr -d '\r' <"$calls")" = "$expected_calls" ] || fail "the installer asked netsh:
$(cat "$calls")"
echo "ok: installed, with the Start-menu entry, the uninstall entry and the firewall rule"
runs 'C:\Program Files\Quillory\quillory.exe' "$scratch"

echo "== the uninstaller"
# The uninstaller runs from a copy of itself in the temporary folder, so
# the command returns before it is done: wait for that copy to end.
uninstallers() {
  local pid
  for pid in $(pgrep -f 'nsu.*\.tmp'); do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null && tr '\0' ' ' <"/proc/$pid/cmdline"
  done
  return 0
}
"$wine" 'C:\Program Files\Quillory\uninstall.exe' /S
for ((i = 0; i < 1200; i++)); do
  [ -z "$(uninstallers)" ] && break
  sleep 0.1
done
[ -z "$(uninstallers)" ] || fail "the uninstaller is still running after 120 s: $(uninstallers)"
[ ! -e "$installed" ] || fail "left in Program Files\\Quillory: $(files "$installed")"
[ ! -e "$programs/Quillory.lnk" ] || fail "the Start-menu entry is left"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "the uninstall entry is left"
# shellcheck disable=SC2059
[ "$(tr -d '\r' <"$calls" | tail -n +3)" = "$(printf "$rule" delete)" ] ||
  fail "the uninstaller asked netsh: $(tail -n +3 "$calls")"
after=$(paths)
# What may be left is the uninstaller's copy and its folder in the
# temporary folder, which it cannot remove while running from there: it
# leaves them to Windows to remove at the next start (queued in the
# registry).
left=$(comm -13 <(echo "$before") <(echo "$after"))
gone=$(comm -23 <(echo "$before") <(echo "$after"))
[ -z "$gone" ] || fail "the uninstall removed what was there before: $gone"
queued=$("$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations |
  sed -n 's/.*REG_MULTI_SZ[[:space:]]*//p' | tr -d '\r' | sed 's/\\0/\n/g')
while IFS= read -r path; do
  [ -n "$path" ] || continue
  [[ $path =~ ^users/[^/]+/Temp/~nsu[^/]*\.tmp(/Un\.exe)?$ ]] &&
    grep -qixF '\??\C:\'"${path//\//\\}" <<<"$queued" ||
    fail "the uninstall left $path"
done <<<"$left"
echo "ok: uninstalled, nothing of it left, the firewall rule deleted"
