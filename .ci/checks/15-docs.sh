#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The API reference: Doxygen renders the installed headers with no warning at
# all (an undocumented public declaration fails the build), a page for each
# header; the input filter keeps every header's line count, so that warnings
# name the header's own lines; and a header with an undocumented function
# beside a documented one fails, naming that function alone.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/docs
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHAUM_BUILD_TESTS=OFF \
    -DCHAUM_BUILD_EXAMPLES=OFF -DCHAUM_BUILD_SERVICES=OFF -DCHAUM_BUILD_DOCS=ON \
    -DCHAUM_WERROR=ON >/dev/null
log="$build/docs.log"
cmake --build "$build" --target chaum_docs 2>&1 | tee "$log"
if grep -Eiq 'warning|error' "$log"; then
    echo "doxygen: the API reference has warnings" >&2
    exit 1
fi

doxyfile="$build/docs/api/Doxyfile.chaum_docs"
html="$build/docs/api/html"
test -f "$html/index.html"
mapfile -t headers < <(sed -n 's/^INPUT *= *//p' "$doxyfile" | tr ' ' '\n' | grep -E '\.hp?p?$')
[ ${#headers[@]} -eq 15 ] || { echo "the reference has ${#headers[@]} headers, not 15" >&2; exit 1; }
for header in "${headers[@]}"; do
    name="$(basename "$header")"
    page="$html/$(sed 's/_/__/g; s/\./_8/' <<<"$name").html"
    [ -f "$page" ] || { echo "no page for $name" >&2; exit 1; }
    filtered="$(python3 docs/api/doc_comments.py "$header" | wc -l)"
    [ "$filtered" -eq "$(wc -l <"$header")" ] || { echo "the filter moved $name's lines" >&2; exit 1; }
done

probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
cat >"$probe/probe.h" <<'EOF'
/* probe: a comment of each kind the filter reads, and a function without. */

/* Codes, under one comment. */
#define PROBE_A 1
#define PROBE_B 2

/* A struct whose members have comments after them; *p, <dir> and _x_ are
 * text. */
typedef struct probe_pair {
    int a, b; /* two members */
    int c;    /* one member */
} probe_pair;

/* probe_documented returns 1. */
int probe_documented(void);

int probe_undocumented(void);
EOF
if (cat "$doxyfile"; echo "INPUT = $probe/probe.h"; echo "OUTPUT_DIRECTORY = $probe") |
    doxygen - >"$probe/out" 2>&1; then
    echo "doxygen accepted an undocumented function" >&2
    exit 1
fi
if [ "$(wc -l <"$probe/out")" -ne 1 ] || ! grep -q 'probe.h:17: .*probe_undocumented' "$probe/out"; then
    cat "$probe/out" >&2
    echo "doxygen: not the one warning expected of probe.h" >&2
    exit 1
fi
echo "docs ok: ${#headers[@]} headers, no warning, $(find "$html" -name '*.html' | wc -l) pages"
