#!/usr/bin/env bash
# Packages the work tree a second time, from a copy in another folder, into other build folders,
# under umask 077 and with the tools' clock 31 hours on (faketime), and compares every artifact
# byte for byte with a first packaging. A difference is shown where it lies: the first differing
# offset with the bytes around it in both, then diffoscope's report.
#
#   reproducible_test.sh DIST    DIST: the first packaging's artifacts (inside scripts/isolated)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

[ $# -eq 1 ] || { sed -n '7p' "$0" >&2; exit 2; }
first=$(realpath "$1")
if [ ! -f "$first/SHA256SUMS" ]; then
    echo "no SHA256SUMS in $first: not a packaging's output" >&2
    exit 1
fi
for tool in faketime diffoscope; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh test" >&2; exit 1; }
done
work=$(mktemp -d /tmp/tockmere-rebuild.XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck source=tests/packaging/checks.sh
source "$here/checks.sh"

# The copy has no history of its own: it gets the commit time the first packaging took from it.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi

second=$work/elsewhere/dist
(
    umask 077
    mkdir -p "$work/elsewhere/checkout"
    # The tracked and the new files, as the first packaging saw them, with this umask's modes.
    cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf - | tar -xf - --no-same-permissions -C "$work/elsewhere/checkout"
)
now=$(date +%s)
later=$(DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 faketime -f +31h date +%s)
check "faketime puts the tools' clock a day on ($((later - now)) s)" test $((later - now)) -gt 86400
echo "== packaging again in $work/elsewhere"
started=$(date +%s)
(
    umask 077
    cd "$work/elsewhere/checkout" &&
        DONT_FAKE_MONOTONIC=1 NO_FAKE_STAT=1 faketime -f +31h \
            scripts/package.sh --host "$(cat "$first/time-service-host")" \
            --build "$work/elsewhere/build" --dist "$second"
) >"$work/package.log" 2>&1
status=$?
echo "   took $(($(date +%s) - started)) s"
if ! check "the second packaging succeeds" test "$status" -eq 0; then
    tail -n 30 "$work/package.log"
    exit 1
fi

show_difference() {  # show_difference <file> <file>: the first differing byte and what lies there
    local offset
    offset=$(cmp "$1" "$2" | sed -n -E 's/.* differ: (byte|char) ([0-9]+),.*/\2/p')
    if [ -z "$offset" ]; then
        cmp "$1" "$2"
        return
    fi
    offset=$((offset - 1))
    echo "     first difference at offset $offset (0x$(printf '%x' "$offset"))," \
        "sizes $(stat -c %s "$1") and $(stat -c %s "$2"); 32 bytes from $((offset / 16 * 16)):"
    xxd -s $((offset / 16 * 16)) -l 32 "$1" | sed 's/^/       first:  /'
    xxd -s $((offset / 16 * 16)) -l 32 "$2" | sed 's/^/       second: /'
}
same() {  # same <name> <file> <file>
    if cmp -s "$2" "$3"; then
        return 0
    fi
    show_difference "$2" "$3"
    echo "     diffoscope (first 60 lines):"
    timeout 300 diffoscope --no-progress --text - "$2" "$3" 2>&1 | head -n 60 | sed 's/^/       /'
    return 1
}

echo "== the artifacts, byte for byte"
mapfile -t artifacts < <(sed -E 's/^[0-9a-f]{64}  //' "$first/SHA256SUMS")
check "SHA256SUMS lists the four artifacts (${artifacts[*]})" test ${#artifacts[@]} -eq 4
sums_hold() { (cd "$first" && sha256sum --quiet -c SHA256SUMS); }
check "SHA256SUMS holds the artifacts' checksums" sums_hold
zip_name=$(printf '%s\n' "${artifacts[@]}" | grep -- '-windows-x64.zip$')
# The program first, so that a difference in it is shown in the program and not inside the zip.
unzip -p "$first/$zip_name" '*/tockmere.exe' >"$work/first-tockmere.exe"
unzip -p "$second/$zip_name" '*/tockmere.exe' >"$work/second-tockmere.exe"
check "the zip holds tockmere.exe" test -s "$work/first-tockmere.exe"
check "tockmere.exe is the same (in the zip)" \
    same tockmere.exe "$work/first-tockmere.exe" "$work/second-tockmere.exe"
for artifact in "${artifacts[@]}" SHA256SUMS; do
    check "$artifact is the same" same "$artifact" "$first/$artifact" "$second/$artifact"
done

if [ "$failures" -ne 0 ]; then
    echo "reproducible: $failures check(s) failed (a commit or an edit since the first packaging" \
        "shows as a difference too)"
    exit 1
fi
echo "reproducible: every artifact the same"
sed 's/^/  /' "$first/SHA256SUMS"
