#!/usr/bin/env bash
# The style checks of the test command: every C++ file as the repository's .clang-format lays it
# out, and every shell script clean under shellcheck. Lists what fails; exit code 1 if anything does.
#   scripts/check-style.sh          check
#   scripts/check-style.sh --fix    lay out the C++ files in place first
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

mapfile -t cpp < <(git ls-files '*.cpp' '*.h')
# Shell scripts: by name, and the extensionless ones by their first line.
mapfile -t shell < <(git ls-files | while read -r file; do
    case $file in
        *.sh) echo "$file" ;;
        *.*) ;;
        *) [ -f "$file" ] && head -n 1 "$file" | grep -Eq '^#!.*\b(ba)?sh\b' && echo "$file" ;;
    esac
done)

status=0
if [ "${1:-}" = --fix ]; then
    clang-format -i "${cpp[@]}"
fi
if ! clang-format --dry-run --Werror "${cpp[@]}"; then
    echo "format: the files above differ from .clang-format (scripts/check-style.sh --fix)" >&2
    status=1
fi
# -x follows what a script sources; the scripts under scripts/lib/ are checked that way.
if ! shellcheck -x "${shell[@]}"; then
    echo "shellcheck: the scripts above have findings" >&2
    status=1
fi
[ "$status" -ne 0 ] ||
    echo "style: ${#cpp[@]} C++ files formatted, ${#shell[@]} shell scripts clean under shellcheck"
exit "$status"
