#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: quiet, no Mono or Gecko prompts (unless
# the caller names its own DLL overrides), and the prefix created once even when CTest starts
# several programs at the same time.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Written last, once the prefix has been checked: Wine writes system.reg early in its set-up, so
# that file alone would let a second caller into a prefix that is not yet usable.
ready=$prefix/.tockmere-prefix-ready

prefix_usable() {  # Windows programs start, and Unix paths (drive Z:) reach them
    [ -e "$prefix/dosdevices/z:" ] && wine cmd /c exit 0 >/dev/null 2>&1
}

create_prefix() {  # a few tries, since a first start of Wine on a loaded machine can fail
    local log=$prefix.setup.log attempt
    for attempt in 1 2 3; do
        rm -rf "$prefix"
        mkdir -p "$prefix"
        if wineboot -i >"$log" 2>&1 && wineserver -w && prefix_usable; then
            touch "$ready"
            rm -f "$log"
            return 0
        fi
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        echo "wine-run.sh: setting up the Wine prefix $prefix failed (try $attempt); Wine said:" >&2
        tail -n 20 "$log" >&2
    done
    return 1
}

if [ ! -f "$ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        [ -f "$ready" ] || create_prefix
    ) 9>"$prefix.lock"
fi
exec wine "$@"
