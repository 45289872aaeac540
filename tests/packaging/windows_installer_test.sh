#!/usr/bin/env bash
# The Windows installer as a user meets it, under Wine in a fresh prefix and a 1024x768 Xvfb: a
# silent per-user install, the program, shortcut and uninstall entry in place, the installed
# program's window found and closed with exit code 0, and a silent uninstall that leaves nothing.
#
#   windows_installer_test.sh DIST WINDOW_DRIVER_EXE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != --inside ]; then
    [ $# -eq 2 ] || { sed -n '6p' "$0" >&2; exit 2; }
    work=$(mktemp -d /tmp/tockmere-installer-test.XXXXXX)
    mkdir -p "$work/home"
    # A prefix and a home of its own: nothing the installer or Wine writes outlives the test.
    export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all HOME=$work/home
    export XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
    # No desktop entries from the shortcut, no Mono or Gecko prompts.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
    status=0
    xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$work" "$(realpath "$1")" \
        "$(realpath "$2")" || status=$?
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
    exit "$status"
fi

work=$2 dist=$3 driver=$4
# shellcheck source=tests/packaging/checks.sh
source "$here/checks.sh"
# Wine's output goes to files: a process it leaves behind would hold a pipe open.
wine_quiet() { wine "$@" >>"$work/wine.log" 2>&1; }
wine_text() {  # the output of a Wine command, without carriage returns
    wine "$@" 2>>"$work/wine.log" >"$work/out.txt"
    local status=$?
    tr -d '\r' <"$work/out.txt"
    return $status
}

setup=$(find "$dist" -maxdepth 1 -name 'tockmere-*-windows-x64-setup.exe' | head -n 1)
zip=$(find "$dist" -maxdepth 1 -name 'tockmere-*-windows-x64.zip' | head -n 1)
if [ -z "$setup" ] || [ -z "$zip" ]; then
    echo "no installer or zip in $dist" >&2
    exit 1
fi
version=$(basename "$zip" | sed -E 's/^tockmere-(.*)-windows-x64\.zip$/\1/')
echo "installer $(basename "$setup"), version $version"

# The prefix set up, checked and tried again on failure as for every other Wine run.
if ! "$here/../../cmake/wine-run.sh" "$WINEPREFIX" cmd /c exit 0 >>"$work/wine.log" 2>&1; then
    echo "the Wine prefix could not be set up; Wine said:" >&2
    tail -n 40 "$work/wine.log" >&2
    exit 1
fi
# The window-test settings: Wine draws the frame itself, as there is no window manager.
wine_quiet reg import "$here/../app/win32/window_prefix.reg"

key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tockmere'
local_app_data=$(wine_text cmd /c 'echo %LOCALAPPDATA%')
start_menu=$(wine_text cmd /c 'echo %APPDATA%\Microsoft\Windows\Start Menu\Programs')
install_dir=$(winepath -u "$local_app_data\\Programs\\Tockmere" 2>/dev/null)
shortcut=$(winepath -u "$start_menu\\Tockmere.lnk" 2>/dev/null)

check "the installer asks for no elevation (asInvoker)" \
    grep -q 'requestedExecutionLevel level="asInvoker"' \
    <(python3 "$here/pe_resources.py" manifest "$setup")

wine_quiet "$setup" /S
wineserver -w
echo "installed into $install_dir"
for file in tockmere.exe uninstall.exe README.txt LICENSE.txt; do
    check "$file installed" test -f "$install_dir/$file"
done
check "the zip's tockmere.exe is the installed one, byte for byte" \
    cmp -s "$install_dir/tockmere.exe" <(unzip -p "$zip" "tockmere-$version/tockmere.exe")
check "the installed program names version $version" \
    python3 "$here/pe_resources.py" check "$install_dir/tockmere.exe" "$version" >/dev/null

# The shortcut: in the user's Start menu, to the installed program, with its icon.
shortcut_targets() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
want = "Programs\\Tockmere\\tockmere.exe"
# The link holds the target, and the icon's place, as ANSI or UTF-16 text.
hits = data.count(want.encode()) + data.count(want.encode("utf-16-le"))
sys.exit(0 if data[:4] == b"\x4c\0\0\0" and hits >= 2 else 1)
PY
}
check "Start menu shortcut Tockmere.lnk" test -f "$shortcut"
check "the shortcut starts the installed program and shows its icon" shortcut_targets "$shortcut"

registry=$(wine_text reg query "$key")
value() { sed -n -E "s/^ +$1 +REG_[A-Z_]+ +(.*)$/\1/p" <<<"$registry"; }
check "uninstall entry: DisplayName" test "$(value DisplayName)" = Tockmere
check "uninstall entry: DisplayVersion" test "$(value DisplayVersion)" = "$version"
check "uninstall entry: Publisher" test -n "$(value Publisher)"
check "uninstall entry: DisplayIcon is the program" \
    test "$(value DisplayIcon)" = "$local_app_data\\Programs\\Tockmere\\tockmere.exe,0"
check "uninstall entry: UninstallString is the uninstaller" \
    test "$(value UninstallString)" = "\"$local_app_data\\Programs\\Tockmere\\uninstall.exe\""
size=$(value EstimatedSize)
check "uninstall entry: EstimatedSize in KiB ($size)" test "$((size))" -gt 100

# The installed program starts, shows its window and ends on Esc with exit code 0. It is never
# clicked, so it never asks for the time.
# The driver finds the window as soon as it exists, before it is shown and active, and an Esc sent
# then reaches no window: the key waits until the focus is in the edit box, as a user sees it.
focus_in_edit_box() {
    local deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$deadline" ]; do
        wine_text "$driver" dump | python3 -c '
import json, sys
controls = json.load(sys.stdin)["controls"]
sys.exit(0 if any(c["focus"] and c["class"].lower() == "edit" for c in controls) else 1)
' 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}
wine "$install_dir/tockmere.exe" >>"$work/wine.log" 2>&1 &
program=$!
check "the installed program shows its window" wine_quiet "$driver" find 60000
check "the focus is in its edit box" focus_in_edit_box
wine_quiet "$driver" keys esc
exit_code=timeout
for _ in $(seq 1 200); do
    if ! kill -0 "$program" 2>/dev/null; then
        wait "$program"
        exit_code=$?
        break
    fi
    sleep 0.1
done
if [ "$exit_code" = timeout ]; then
    kill "$program" 2>/dev/null
fi
check "Esc ends the installed program with exit code 0 (got $exit_code)" test "$exit_code" = 0
wineserver -w

wine_quiet "$install_dir/uninstall.exe" /S
# The uninstaller runs on from a copy of itself; wait for every Wine process of the prefix.
wineserver -w
check "the uninstaller removed the program's folder" test ! -e "$install_dir"
check "the uninstaller removed the shortcut" test ! -e "$shortcut"
key_gone() { ! wine_quiet reg query "$key"; }
check "the uninstaller removed the uninstall entry" key_gone

if [ "$failures" -ne 0 ]; then
    echo "windows installer: $failures check(s) failed; Wine's output:"
    tail -n 30 "$work/wine.log"
    exit 1
fi
echo "windows installer: all checks passed"
