#!/usr/bin/env bash
# scripts/package.sh puts the host into the programs, an nginx site and the texts: anything but
# HOST or HOST:PORT is refused before a build starts.
set -uo pipefail
package=$(cd "$(dirname "$0")/../.." && pwd)/scripts/package.sh
failures=0
for host in 'two words' 'host;rm' 'host/path' 'host:' ':80' 'host:0' 'host:65536' 'host:8o' \
    '-host' 'host-' 'a..b"' "host'" 'user@host' 'http://host'; do
    output=$("$package" --host "$host" --dist /nonexistent/never 2>&1)
    status=$?
    if [ "$status" -ne 2 ] || [ -e /nonexistent/never ] || grep -q building <<<"$output"; then
        echo "FAIL --host '$host': exit $status: $output"
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "every malformed host refused"
