#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs shell sessions of a guide as written, in order, as one script in the
# folder WORKDIR, with TOOL_DIR first on PATH:
#   guide_session.sh GUIDE TOOL_DIR WORKDIR [NAME=VALUE...] -- SESSION...
# A session is the ```sh block after the line "<!-- session: SESSION -->".
# A command is a line, with the lines a trailing backslash continues and the
# body of a here-document it opens. A command that marks "# exits N" must
# exit N, every other 0; one that marks "# prints TEXT" must print the line
# TEXT. A command that sets NAME= for a NAME given sets it to VALUE instead:
# the guide picks its own folder and ports, the test free ones; each NAME
# given must be set so somewhere.
set -euo pipefail
guide="$1" tool_dir="$2" work="$3"
shift 3
declare -A values=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    values["${1%%=*}"]="${1#*=}"
    shift
done
[ "${1:-}" = -- ] || { echo "usage: guide_session.sh GUIDE TOOL_DIR WORKDIR [NAME=VALUE...] -- SESSION..." >&2; exit 64; }
shift

# The lines of session NAME.
session_lines() {
    awk -v marker="<!-- session: $1 -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```/ { found = 2; next }
        found == 2 && /^```/ { exit }
        found == 2 { print }
    ' "$guide"
}

script="$work/session.sh" out="$work/session.out"
{
    echo "cd '$work'"
    echo "export PATH='$tool_dir':\"\$PATH\""
} >"$script"

# emit COMMAND MARKS: one command of the session, its status and its output
# checked against the marks (the text outside here-document bodies).
emit() {
    local command="$1" marks="$2" want=0 printed=""
    if [[ "$marks" =~ \#\ exits\ ([0-9]+) ]]; then
        want="${BASH_REMATCH[1]}"
    fi
    if [[ "$marks" =~ \#\ prints\ ([^#]*[^#\ ]) ]]; then
        printed="${BASH_REMATCH[1]}"
    fi
    printf 'echo %q\n' "\$ ${command%%$'\n'*}" >>"$script"
    # The command may end in a comment, so the brace stands on a line of its own.
    printf 'status=0\n{ %s\n} >%q || status=$?\ncat %q\n' "$command" "$out" "$out" >>"$script"
    printf '[ "$status" -eq %s ] || { echo "FAIL: exit $status, not %s"; exit 1; }\n' \
        "$want" "$want" >>"$script"
    if [ -n "$printed" ]; then
        printf 'grep -qxF -- %q %q || { echo %q; exit 1; }\n' "$printed" "$out" \
            "FAIL: no line \"$printed\" printed" >>"$script"
    fi
}

set_names=""
for name in "$@"; do
    lines="$(session_lines "$name")"
    [ -n "$lines" ] || { echo "$guide has no session $name" >&2; exit 1; }
    command="" marks="" terminator=""
    while IFS= read -r line; do
        if [ -n "$terminator" ]; then
            command+=$'\n'"$line"
            [ "$line" = "$terminator" ] && terminator=""
        else
            [ -n "$command" ] || [ -n "$line" ] || continue
            if [ -z "$command" ] && [[ "$line" =~ ^([A-Z_]+)= ]] &&
                [ -n "${values[${BASH_REMATCH[1]}]+set}" ]; then
                line="${BASH_REMATCH[1]}=$(printf %q "${values[${BASH_REMATCH[1]}]}")"
                set_names+=" ${BASH_REMATCH[1]} "
            fi
            command+="${command:+$'\n'}$line"
            marks+=" $line"
            if [[ "$line" =~ \<\<-?\'?([A-Za-z_]+)\'?(\ |$) ]]; then
                terminator="${BASH_REMATCH[1]}"
            fi
        fi
        [ -z "$terminator" ] || continue
        [[ "$line" == *\\ ]] && continue
        emit "$command" "$marks"
        command="" marks=""
    done <<<"$lines"
    [ -z "$command" ] || { echo "$guide: session $name ends inside a command" >&2; exit 1; }
done
# A name the guide no longer sets would leave its own value in the test.
for name in "${!values[@]}"; do
    [[ "$set_names" == *" $name "* ]] || { echo "$guide: no session sets $name=" >&2; exit 1; }
done
bash "$script"
