#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, running or testing Tockmere
# needs. Safe to run again: it installs only what is missing.
#   scripts/install-deps.sh run    what the demo needs
#   scripts/install-deps.sh test   everything: both builds, Wine, sanitizers, fuzzing, benchmarks
set -euo pipefail
profile=${1:-test}

build=(cmake ninja-build g++ pkg-config make git ca-certificates util-linux tzdata
       libcurl4-openssl-dev libgtk-3-dev nginx-light)
mingw=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
desktop=(xvfb xauth x11-utils xdotool imagemagick fonts-wqy-microhei locales xfwm4)
windows_run=(wine wine64 fonts-wine)
# systemd and polkitd: the real timedated, polkitd and pkcheck that the real-services test runs
# in a sandbox of its own.
testing=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
         python3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon python3-dbusmock
         libcap2-bin iproute2 clang-format shellcheck systemd polkitd)
# scripts/package.sh and the tests that install what it makes; wrk measures the time service;
# faketime and diffoscope for the test that packages twice and compares.
packaging=(nsis zip unzip debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream adduser
           wrk faketime diffoscope-minimal)

case $profile in
    run) wanted=("${build[@]}" "${desktop[@]}" googletest python3 dbus-daemon) ;;
    test) wanted=("${build[@]}" "${mingw[@]}" "${desktop[@]}" "${windows_run[@]}" "${testing[@]}"
                  "${packaging[@]}") ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

# One run at a time: a second one would take the first's nginx policy below for the machine's.
exec 9>/run/lock/tockmere-install-deps.lock
flock 9

# nginx is a tool here: the tests and the demo start their own, on loopback. When this script is
# the one that installs it, the package's service is neither started (it would serve a default
# site on port 80 of every interface) nor enabled at boot. A machine's own nginx stays as it was.
policy=/usr/sbin/policy-rc.d
saved_policy=/usr/sbin/policy-rc.d.before-tockmere
forbid_nginx_start() {  # invoke-rc.d and deb-systemd-invoke ask policy-rc.d before any action
    if [ -e "$policy" ]; then
        mv "$policy" "$saved_policy"
    fi
    trap restore_policy EXIT
    trap 'exit 130' INT TERM
    cat >"$policy" <<EOF
#!/bin/sh
# Written by Tockmere's scripts/install-deps.sh while it installs nginx, and removed after it:
# nginx may not be started; anything else is up to the machine's own policy, if it has one.
for argument; do
    case \$argument in
        --*) ;;
        nginx|nginx.service) exit 101 ;;
        *) break ;;
    esac
done
if [ -x $saved_policy ]; then
    exec $saved_policy "\$@"
fi
exit 0
EOF
    chmod 755 "$policy"
}
restore_policy() {  # ours goes, the machine's comes back; safe to run again
    if grep -qs "Tockmere's scripts/install-deps.sh" "$policy"; then
        rm -f "$policy"
    fi
    if [ -e "$saved_policy" ] && [ ! -e "$policy" ]; then
        mv "$saved_policy" "$policy"
    fi
}
# A run that was killed while nginx was installing left its policy in place.
restore_policy

missing=()
installs_nginx=0
for package in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] && continue
    if [ "$package" = nginx-light ]; then
        # Any nginx of the machine's serves the tests too; nginx-light would replace it.
        [ -e /usr/sbin/nginx ] && continue
        installs_nginx=1
    fi
    missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    if [ "$installs_nginx" -eq 1 ]; then
        forbid_nginx_start
    fi
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if [ "$installs_nginx" -eq 1 ]; then
    restore_policy
    # The package enabled its service at boot: for systemd (update-rc.d hands that to systemctl,
    # which works without a running systemd) and for the init scripts' links.
    update-rc.d nginx disable >/dev/null
    if [ -d /run/systemd/system ] && systemctl --quiet is-active nginx.service; then
        systemctl stop nginx.service
    fi
    echo "nginx is installed for the tests and the demo: not running, not enabled at boot"
fi

# Wine and the GTK front end show the window's Chinese texts under a Chinese locale.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN.utf8$'; then
    localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
