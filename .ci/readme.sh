# SPDX-License-Identifier: Apache-2.0
# Sourced by the checks that run the README's commands as written, so that a
# command in the README is one that CI runs.

# readme_block HEADING [N]: the lines of the N-th (default first) indented
# code block after the line HEADING of README.md, without their indent.
readme_block() {
    awk -v heading="$1" -v want="${2:-1}" '
        $0 == heading { found = 1; next }
        !found { next }
        /^    / { if (!inside) { inside = 1; n++ } if (n == want) print substr($0, 5); next }
        { if (inside && n == want) exit; inside = 0 }
    ' README.md
}

# readme_fenced HEADING LANGUAGE: the lines of the first ```LANGUAGE block
# after the line HEADING of README.md.
readme_fenced() {
    awk -v heading="$1" -v fence="\`\`\`$2" '
        $0 == heading { found = 1; next }
        found && $0 == fence { inside = 1; next }
        inside && /^```/ { exit }
        inside { print }
    ' README.md
}

# readme_needs TEXT: fails unless README.md holds the line TEXT.
readme_needs() {
    grep -qxF -- "$1" README.md || { echo "README.md lacks the line: $1" >&2; return 1; }
}
