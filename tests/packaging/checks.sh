# shellcheck shell=bash
# Sourced by the package tests: each check prints ok or FAIL with its description and counts the
# failures, so that one run reports every check rather than stopping at the first.
failures=0
check() {  # check <description> <command...>
    if "${@:2}"; then
        echo "  ok   $1"
    else
        echo "  FAIL $1"
        failures=$((failures + 1))
    fi
}
