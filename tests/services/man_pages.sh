#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The daemons' manual pages against the daemons:
#   man_pages.sh MAN_DIR CHAUM_ISSUER CHAUM_ORIGIN
# The options each page lists under OPTIONS are those of its --help, and
# both pages render without a warning (groff -ww).
set -euo pipefail
man_dir="$1" issuer="$2" origin="$3"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The first word of each .TP entry from .SH OPTIONS to the next .SH.
page_options() {
    awk '/^\.SH / { inside = ($2 == "OPTIONS"); next } inside && /^\.TP/ { getline; print }' "$1" |
        grep -oE '^\.B[I]? \\-\\-[a-z0-9\\-]+' | sed -E 's/^\.BI? //; s/\\-/-/g' | sort
}

help_options() {
    "$1" --help | grep -oE '^ +(-[a-z],)?--[a-z0-9-]+' | sed -E 's/^ +(-[a-z],)?//' |
        grep -vx -- '--help' | sort
}

for program in "$issuer" "$origin"; do
    page="$man_dir/$(basename "$program").8"
    [ -f "$page" ] || fail "no $page"
    listed="$(page_options "$page")"
    helped="$(help_options "$program")"
    [ "$listed" = "$helped" ] ||
        fail "$(basename "$page") lists $(echo $listed), --help $(echo $helped)"
    warnings="$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
echo "the daemons' manual pages agree with them"
