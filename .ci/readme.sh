# SPDX-License-Identifier: Apache-2.0
# Sourced by the checks that run the documentation's commands as written, so
# that a command in the README or a guide is one that CI runs. Each function
# reads the page it is given, README.md when none is.

# readme_block HEADING [N [PAGE]]: the lines of the N-th (default first)
# indented code block after the line HEADING of PAGE, without their indent.
readme_block() {
    awk -v heading="$1" -v want="${2:-1}" '
        $0 == heading { found = 1; next }
        !found { next }
        /^    / { if (!inside) { inside = 1; n++ } if (n == want) print substr($0, 5); next }
        { if (inside && n == want) exit; inside = 0 }
    ' "${3:-README.md}"
}

# readme_fenced HEADING LANGUAGE [PAGE]: the lines of the first ```LANGUAGE
# block after the line HEADING of PAGE.
readme_fenced() {
    awk -v heading="$1" -v fence="\`\`\`$2" '
        $0 == heading { found = 1; next }
        found && $0 == fence { inside = 1; next }
        inside && /^```/ { exit }
        inside { print }
    ' "${3:-README.md}"
}

# readme_needs TEXT [PAGE]: fails unless PAGE holds the line TEXT.
readme_needs() {
    local page="${2:-README.md}"
    grep -qxF -- "$1" "$page" || { echo "$page lacks the line: $1" >&2; return 1; }
}
