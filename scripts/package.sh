#!/usr/bin/env bash
# Builds the release artifacts (Release builds in build/package/) and writes them to dist/:
#   tockmere-<version>-windows-x64.zip          the .exe, README.txt and LICENSE.txt
#   tockmere-<version>-windows-x64-setup.exe    the per-user installer (NSIS)
#   tockmere_<version>_amd64.deb                the Linux program
#   tockmere-time-service_<version>_all.deb     the nginx time page
#   SHA256SUMS                                  the four files' SHA-256 (sha256sum -c SHA256SUMS)
#
#   scripts/package.sh [--host HOST[:PORT]] [--dist DIR] [--build DIR]
#     --host  the time service every artifact is built for (default: the build's default host)
#     --dist  where the artifacts go (default: dist/)
#     --build where the builds and the staging go (default: build/package/)
# The same commit gives the same bytes wherever, whenever and by whomever it is packaged. The
# one time in the artifacts is the last commit's (SOURCE_DATE_EPOCH, if set, overrides it).
# Needs the packages of scripts/install-deps.sh test (nsis, debhelper, zip among them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
# The modes of the files we create reach the zip and the packages: the caller's umask must not.
umask 022
# zip stores local times.
export TZ=UTC

usage() { sed -n '2,15p' "$0" >&2; exit 2; }
host=
dist=$root/dist
build=$root/build/package
while [ $# -gt 0 ]; do
    case $1 in
        --host) [ $# -ge 2 ] || usage; host=$2; shift 2 ;;
        --host=*) host=${1#--host=}; shift ;;
        --dist) [ $# -ge 2 ] || usage; dist=$(realpath -m "$2"); shift 2 ;;
        --build) [ $# -ge 2 ] || usage; build=$(realpath -m "$2"); shift 2 ;;
        *) usage ;;
    esac
done
if [ -z "$host" ]; then
    host=$(sed -n 's/^set(TOCKMERE_TIME_SERVICE_HOST "\([^"]*\)" CACHE.*/\1/p' CMakeLists.txt)
fi
# The host goes into the programs, the nginx site and the texts: a name or address, and a port.
if ! [[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]{1,5})?$ ]]; then
    echo "package.sh: '$host' is not HOST or HOST:PORT" >&2
    exit 2
fi
host_name=${host%%:*}
port=80
[ "$host" = "$host_name" ] || port=${host##*:}
if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "package.sh: port $port is out of range" >&2
    exit 2
fi

version=$(sed -n 's/^project(Tockmere VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -l deploy/debian/changelog -S Version)
if [ "$changelog_version" != "$version" ]; then
    echo "package.sh: deploy/debian/changelog is at $changelog_version, the project at $version:" \
        "add an entry for $version" >&2
    exit 1
fi
jobs=${TOCKMERE_JOBS:-2}
log() { echo "package: $*" >&2; }

# The strip of the Windows program, dpkg-deb and the compilers' __DATE__ all take their time from
# here; files that go into the zip and the installer are given it.
# Git is asked to trust this checkout even where it is another user's (root packaging a
# developer's clone): this script builds and runs its code anyway, and a refusal would silently
# give another time, and other bytes, than the same commit gives everyone else.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if [ -e "$root/.git" ]; then
        if [ "$(git -c safe.directory="$root" rev-parse --show-toplevel)" != "$root" ]; then
            echo "package.sh: git cannot read the checkout in $root, so the last commit's time" \
                "is unknown; set SOURCE_DATE_EPOCH to it" >&2
            exit 1
        fi
        SOURCE_DATE_EPOCH=$(git -c safe.directory="$root" log -1 --format=%ct)
        epoch_from="the last commit"
    else
        SOURCE_DATE_EPOCH=$(date -d "$(dpkg-parsechangelog -l deploy/debian/changelog -S Date)" +%s)
        epoch_from="not a git work tree: deploy/debian/changelog's last entry"
    fi
else
    epoch_from="SOURCE_DATE_EPOCH"
fi
if ! [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]]; then
    echo "package.sh: SOURCE_DATE_EPOCH '$SOURCE_DATE_EPOCH' is not a number of seconds" >&2
    exit 2
fi
export SOURCE_DATE_EPOCH

log "Tockmere $version for the time service $host"
log "the artifacts' time: $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T UTC') ($epoch_from)"
mkdir -p "$dist"
rm -f "$dist"/tockmere-*-windows-x64.zip "$dist"/tockmere-*-windows-x64-setup.exe \
    "$dist"/tockmere_*_amd64.deb "$dist"/tockmere-time-service_*_all.deb "$dist/SHA256SUMS"

# ---- the programs -------------------------------------------------------------------------------
build_program() {  # build_program <preset> <folder>
    cmake --preset "$1" -B "$2" -DTOCKMERE_BUILD_TESTS=OFF \
        -DTOCKMERE_TIME_SERVICE_HOST="$host" >/dev/null
    cmake --build "$2" --config Release --target tockmere -j "$jobs" >/dev/null
}
log "building the Linux program"
build_program linux "$build/linux"
log "building the Windows program"
build_program windows "$build/windows"
linux_program=$build/linux/app/gtk/Release/tockmere
windows_program=$build/windows/app/win32/tockmere.exe

# ---- Windows: the zip and the installer ---------------------------------------------------------
windows_stage=$build/windows-stage
rm -rf "$windows_stage"
mkdir -p "$windows_stage/tockmere-$version"
exe=$windows_stage/tockmere-$version/tockmere.exe
cp "$windows_program" "$exe"
# strip writes a new PE header, with SOURCE_DATE_EPOCH as its time stamp.
x86_64-w64-mingw32-strip "$exe"
# Notepad on older Windows wants CRLF.
sed 's/$/\r/' >"$windows_stage/tockmere-$version/README.txt" <<EOF
Tockmere $version

Tockmere keeps this computer's clock in step with a web time service. It shows one
small window: click 启动 (start) and it fetches the time page every interval (800 ms
unless you enter another) and sets the local clock to it; click 停止 (stop) to stop.
Esc or closing the window ends it.

This copy asks the time service at $host for http://$host/time15.asp.

Setting the clock needs the "Change the system time" right (SeSystemtimePrivilege).
Administrators hold it only in an elevated program: right-click tockmere.exe and
choose "Run as administrator", or have the right granted to your account (Local
Security Policy, User Rights Assignment, "Change the system time"; then sign out
and in again). Without the right the clock simply stays as it was.

Turn off Windows' own automatic time setting if Tockmere is to be the only source.
The time page is plain HTTP: use it only on a network you trust.

Licence: MIT, see LICENSE.txt.
EOF
sed 's/$/\r/' LICENSE >"$windows_stage/tockmere-$version/LICENSE.txt"
# The zip and the installer record each file's mode and time.
chmod 755 "$windows_stage/tockmere-$version" "$exe"
chmod 644 "$windows_stage/tockmere-$version"/*.txt
touch -d "@$SOURCE_DATE_EPOCH" "$windows_stage/tockmere-$version" "$windows_stage/tockmere-$version"/*

log "writing the zip"
# Entries in one order, without the extra fields that carry owners and further times.
(cd "$windows_stage" && find "tockmere-$version" | LC_ALL=C sort |
    zip -q -X -@ "$dist/tockmere-$version-windows-x64.zip")

log "writing the installer"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DEXE="$exe" \
    -DREADME="$windows_stage/tockmere-$version/README.txt" \
    -DLICENSE="$windows_stage/tockmere-$version/LICENSE.txt" \
    -DICON="$root/app/win32/tockmere.ico" \
    -DOUTFILE="$dist/tockmere-$version-windows-x64-setup.exe" deploy/windows/tockmere.nsi >&2

# ---- Debian: the program and the time service ----------------------------------------------------
deb_root=$build/deb
source_dir=$deb_root/tockmere-$version
rm -rf "$deb_root"
mkdir -p "$source_dir"
cp -a deploy/debian "$source_dir/debian"
stage=$source_dir/stage
install -D -m 755 "$linux_program" "$stage/usr/bin/tockmere"
install -D -m 644 deploy/debian/org.tockmere.Tockmere.desktop \
    "$stage/usr/share/applications/org.tockmere.Tockmere.desktop"
mkdir -p "$stage/usr/share/metainfo"
sed -e "s/@VERSION@/$version/" \
    -e "s/@DATE@/$(date -u -d "$(dpkg-parsechangelog -l deploy/debian/changelog -S Date)" +%F)/" \
    deploy/debian/org.tockmere.Tockmere.metainfo.xml.in \
    >"$stage/usr/share/metainfo/org.tockmere.Tockmere.metainfo.xml"
python3 deploy/debian/png_icons.py "$stage/usr/share/icons/hicolor" >/dev/null
install -D -m 644 deploy/polkit/50-tockmere.rules "$stage/usr/share/polkit-1/rules.d/50-tockmere.rules"

# The time service: the site for this host, the page, and the zone in one file.
site=$stage/etc/nginx/sites-available/tockmere-time
mkdir -p "$(dirname "$site")"
{
    echo "# The Tockmere time page for clients built for $host (package tockmere-time-service)."
    echo "# Enable: ln -s /etc/nginx/sites-available/tockmere-time /etc/nginx/sites-enabled/"
    echo "# The zone the page reports: /etc/default/tockmere-time-service."
    sed -e '/^#/d' -e "s/listen 80;/listen $port;/" -e "s/listen \[::\]:80;/listen [::]:$port;/" \
        -e "s/server_name tockmere-time; .*/server_name $host_name;/" \
        -e "s|include snippets/|include /etc/nginx/snippets/|" \
        deploy/nginx/time-service.server.conf
} >"$site"
install -D -m 644 deploy/nginx/time15.conf "$stage/etc/nginx/snippets/tockmere-time15.conf"
install -D -m 644 deploy/debian/tockmere-time-service.default \
    "$stage/etc/default/tockmere-time-service"
install -D -m 644 deploy/debian/nginx-zone.conf \
    "$stage/lib/systemd/system/nginx.service.d/tockmere-time-service.conf"

log "writing the Debian packages"
(cd "$source_dir" && dpkg-buildpackage -b -us -uc >"$deb_root/build.log" 2>&1) || {
    tail -n 40 "$deb_root/build.log" >&2
    exit 1
}
cp "$deb_root/tockmere_${version}_amd64.deb" "$deb_root/tockmere-time-service_${version}_all.deb" \
    "$dist/"

artifacts=("tockmere-$version-windows-x64.zip" "tockmere-$version-windows-x64-setup.exe"
           "tockmere_${version}_amd64.deb" "tockmere-time-service_${version}_all.deb")
(cd "$dist" && sha256sum "${artifacts[@]}" >SHA256SUMS)

echo "$host" >"$dist/time-service-host"
log "wrote, for the time service $host:"
(cd "$dist" && ls -l "${artifacts[@]}" SHA256SUMS && cat SHA256SUMS) >&2
