#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs shell sessions of the documentation, in order, in one fresh folder,
# with the program's folder first on PATH:
#   readme_session.sh PAGE TOOL_DIR STORE [PAGE.md | NAME]...
# A session is the ```sh block after the line "<!-- session: NAME -->" of the
# current page: the first PAGE, then each argument ending in .md from where
# it stands on, so that sessions of several pages share one folder. A line
# ending in "# exits N" must exit N, every other line 0. A line that sets
# STORE= sets it to STORE instead, when one is given (use - for none): the
# page shows a server of its own, the test runs its own.
set -euo pipefail
readme="$1" tool_dir="$2" store="$3"
shift 3

# The lines of session NAME.
session_lines() {
    awk -v marker="<!-- session: $1 -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }
    ' "$readme"
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
script="$work/session.sh"
{
    echo "cd '$work'"
    echo "export PATH='$tool_dir':\"\$PATH\""
} >"$script"
for name in "$@"; do
    if [[ "$name" == *.md ]]; then
        readme="$name"
        continue
    fi
    lines="$(session_lines "$name")"
    [ -n "$lines" ] || { echo "$readme has no session $name"; exit 1; }
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        if [ "$store" != - ] && [[ "$line" == STORE=* ]]; then
            line="STORE='$store'"
        fi
        want=0
        if [[ "$line" =~ \#\ exits\ ([0-9]+) ]]; then
            want="${BASH_REMATCH[1]}"
        fi
        printf 'echo %q\n' "\$ $line" >>"$script"
        # The line may end in a comment, so it stands on a line of its own.
        printf 'status=0\n{ %s\n} || status=$?\n' "$line" >>"$script"
        printf '[ "$status" -eq %s ] || { echo "FAIL: exit $status, not %s"; exit 1; }\n' \
            "$want" "$want" >>"$script"
    done <<<"$lines"
done
bash "$script"
