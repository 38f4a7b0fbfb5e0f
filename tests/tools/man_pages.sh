#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The manual pages against the programs they describe:
#   man_pages.sh MAN_DIR CHAUM_TOKEN CHAUM
# Each subcommand's options in chaum-token(1) are those of its --help, and
# its example of --extensions-hex that of the help; the options of chaum(1)
# are those of its usage line, and both pages render without a warning
# (groff -ww).
set -euo pipefail
man_dir="$1" tool="$2" chaum="$3"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A section's name: the rest of its line, unquoted ("store init").
section_names() {
    awk '/^\.SS / { name = substr($0, 5); gsub(/"/, "", name); print name }' "$1"
}

# The options a page's section lists: the first word of each .TP entry.
page_options() {
    awk -v section="$2" '
        /^\.S[SH] / { name = substr($0, 5); gsub(/"/, "", name); inside = (name == section); next }
        inside && /^\.TP/ { getline; print }
    ' "$1" | grep -oE '^\.B[I]? \\-\\-[a-z0-9\\-]+|^\.B[I]? \\-[a-z]' |
        sed -E 's/^\.BI? //; s/\\-/-/g' | sort
}

# The options of a subcommand, which may be two words ("store init").
help_options() {
    # shellcheck disable=SC2086
    "$tool" $1 --help | grep -oE '^ +(-[a-z],)?--[a-z0-9-]+' | sed -E 's/^ +(-[a-z],)?//' |
        grep -vx -- '--help' | sort
}

subcommands="$(section_names "$man_dir/chaum-token.1")"
[ -n "$subcommands" ] || fail "chaum-token(1) lists no subcommands"
listed="$("$tool" --help | awk '/^Subcommands:/ { on = 1; next } on && NF { print $1 }' | sort)"
[ "$(awk '{ print $1 }' <<<"$subcommands" | sort -u)" = "$listed" ] ||
    fail "chaum-token(1) has the subcommands $(echo $subcommands), --help $(echo $listed)"
while read -r sub; do
    page="$(page_options "$man_dir/chaum-token.1" "$sub")"
    help="$(help_options "$sub")"
    [ "$page" = "$help" ] ||
        fail "$sub: chaum-token(1) lists $(echo $page), --help $(echo $help)"
done <<<"$subcommands"

# The Extensions list of --extensions-hex's help is the page's example
# (tool_test.sh runs it).
example="$("$tool" request --help | sed -n 's/.* e\.g\. \([0-9a-f]*\):.*/\1/p')"
[ -n "$example" ] && grep -qF -- ".B \\%$example" "$man_dir/chaum-token.1" ||
    fail "chaum-token(1) does not show --help's Extensions list ${example:-(none)}"

usage="$("$chaum" 2>&1 | grep -oE '\-[a-z]' | sort -u || true)"
page="$(page_options "$man_dir/chaum.1" OPTIONS | sort -u)"
[ "$page" = "$usage" ] || fail "chaum(1) lists $(echo $page), the usage line $(echo $usage)"

for page in chaum.1 chaum-token.1; do
    warnings="$(groff -ww -man -Tutf8 "$man_dir/$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "$page: $warnings"
done
echo "manual pages agree with the programs"
