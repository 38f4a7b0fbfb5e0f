#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum -t under valgrind's memcheck, at the default and the smallest key
# size: no memory errors and no byte lost, definitely, indirectly or possibly.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=build/default/chaum
[ -x "$program" ] || { cmake --preset default && cmake --build --preset default -j 4; }

for args in "-t" "-t -k 338"; do
    log=$(mktemp)
    # shellcheck disable=SC2086
    if ! valgrind --leak-check=full --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=1 \
        "$program" $args >"$log.out" 2>"$log"; then
        cat "$log"
        echo "valgrind: errors in chaum $args"
        exit 1
    fi
    grep -q "= ok" "$log.out" || { cat "$log.out"; echo "chaum $args did not pass"; exit 1; }
    for kind in "definitely lost" "indirectly lost" "possibly lost"; do
        if grep -E "$kind: [1-9]" "$log" >/dev/null; then
            cat "$log"
            echo "valgrind: bytes $kind in chaum $args"
            exit 1
        fi
    done
    echo "chaum $args: $(cat "$log.out"); $(grep -E 'ERROR SUMMARY' "$log" | sed 's/^==[0-9]*== //')"
    grep -E "^==[0-9]+== +(in use at exit|definitely lost|indirectly lost|possibly lost|still reachable):" "$log" |
        sed 's/^==[0-9]*== */  /' || true
    rm -f "$log" "$log.out"
done
