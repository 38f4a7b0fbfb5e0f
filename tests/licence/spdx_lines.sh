#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree names its licence in an SPDX line near its top,
# so that a file copied out of the project still says under what terms.
# Usage: spdx_lines.sh SOURCE_DIR
set -euo pipefail
root="$1"
tag='SPDX-License-Identifier: Apache-2.0'
# Lines a file may spend before its licence line: a shebang and the tag.
head_lines=3

list_sources() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files
    else
        (cd "$root" && find . -path ./build -prune -o -path '*/node_modules' -prune -o -type f -print | sed 's|^\./||')
    fi
}

is_source() {
    case "$1" in
        *.c | *.h | *.cpp | *.hpp | *.sh | *.py | *.cmake | *.in | *.mjs | *.js | *.lua | *.map | \
            *.service | *.1 | *.8 | */CMakeLists.txt | CMakeLists.txt | .ci/run) return 0 ;;
        *) return 1 ;;
    esac
}

missing=0
checked=0
while IFS= read -r file; do
    is_source "$file" || continue
    [ -f "$root/$file" ] || continue
    checked=$((checked + 1))
    if ! head -n "$head_lines" "$root/$file" | grep -qF "$tag"; then
        echo "$file: no '$tag' line at its top" >&2
        missing=$((missing + 1))
    fi
done < <(list_sources)

[ "$checked" -gt 0 ] || { echo "no source files found under $root" >&2; exit 1; }
[ "$missing" -eq 0 ] || { echo "$missing of $checked source files lack the licence line" >&2; exit 1; }
echo "$checked source files carry the licence line"
