#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# guide_session.sh against small guides of one session each: the marks it
# checks, the commands it joins (here-documents, continued lines) and the
# values it sets, each case with the status it must end with. A runner that
# let a mark pass unchecked would make every guide's test pass.
#   guide_session_test.sh
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME STATUS SESSION [NAME=VALUE...]: the session as a guide's only
# one, run with the values given, must end with STATUS (0 or not 0).
case_() {
    local name="$1" want="$2" session="$3" got=0
    shift 3
    mkdir -p "$work/$name"
    printf '# A guide\n\n<!-- session: s -->\n```sh\n%s\n```\n' "$session" >"$work/$name.md"
    bash "$here/guide_session.sh" "$work/$name.md" /nonexistent "$work/$name" "$@" -- s \
        >"$work/$name.log" 2>&1 || got=$?
    if { [ "$want" = 0 ] && [ "$got" -eq 0 ]; } || { [ "$want" != 0 ] && [ "$got" -ne 0 ]; }; then
        echo "ok   $name"
    else
        echo "FAIL $name: exit $got, expected ${want/x/not 0}"
        cat "$work/$name.log"
        failures=$((failures + 1))
    fi
}

case_ plain 0 'true'
case_ failing-line x 'false'
case_ exits-as-marked 0 'sh -c "exit 3"   # exits 3'
case_ exits-otherwise x 'true   # exits 3'
case_ prints-as-marked 0 'echo 401   # prints 401'
case_ prints-otherwise x 'echo 200   # prints 401'
case_ prints-part-of-a-line x 'echo 4011   # prints 401'
case_ here-document 0 $'cat >f <<EOF\nx=$((1 + 1))\nEOF\ngrep -qx x=2 f'
case_ quoted-here-document 0 $'cat >f <<\'EOF\'\nfalse\nEOF\ngrep -qx false f'
case_ here-document-failing x $'cat >f <<EOF\nline\nEOF\ngrep -q other f'
case_ continued-line 0 $'echo a \\\n  b   # prints a b'
case_ value-set 0 $'PORT=1\necho "$PORT"   # prints 2' PORT=2
case_ value-nowhere x 'true' PORT=2
case_ later-lines-run x $'true\nfalse\ntrue'

[ "$failures" -eq 0 ] || { echo "$failures cases failed"; exit 1; }
